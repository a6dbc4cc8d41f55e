#pragma once
// One line of git's standard error read as a typed value: the counters of a transfer phase, a
// notice, a recognised failure, a server message, or the refusal of one pushed ref.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fundix/SHA.h>
#include <tesselmodel/RepoError.h>
#include <tesselmodel/SidebandError.h>

#include "ravelin/GitRejectReason.h"

namespace ravelin {

class GitProgressValue {
public:
    // "45% (45/100)" and the like.
    struct Progress {
        std::uint64_t percentage = 0;
        std::uint64_t total = 0;
        std::uint64_t completed = 0;

        // None unless the text starts with the counters and a transfer speed.
        static std::optional<Progress> parse(std::string_view text);
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    // The counters with the amount transferred ("1.20 MiB") and the rate ("1.00 MiB/s").
    struct ProgressWithSpeed {
        std::uint64_t percentage = 0;
        std::uint64_t total = 0;
        std::uint64_t completed = 0;
        std::optional<std::string> received;  // none when the line gives no amount
        std::optional<std::string> speed;

        static std::optional<ProgressWithSpeed> parse(std::string_view text);
        friend bool operator==(const ProgressWithSpeed&, const ProgressWithSpeed&) = default;
    };
    struct Rejected {
        fundix::SHA revision;  // the source word of the line, taken unchecked
        std::string ref;
        GitRejectReason reason;
        friend bool operator==(const Rejected&, const Rejected&) = default;
    };
    struct RemoteRejected {
        fundix::SHA revision;
        std::string ref;
        std::optional<std::string> reason;
        friend bool operator==(const RemoteRejected&, const RemoteRejected&) = default;
    };

    enum class Kind {
        enumeratingObjects,
        countingObjects,
        compressingObjects,
        writingObjects,
        unpackingObjects,
        receivingObjects,
        resolvingDeltas,
        rejected,
        remoteRejected,
        failure,
        total,
        pullRequest,
        credentialsRequested,
        unableToAccess,
        failedToReadObject,
    };
    using Payload = std::variant<std::monostate, std::uint64_t, Progress, ProgressWithSpeed, Rejected, RemoteRejected,
                                 tessel::SidebandError>;

    // The marker git puts before lines relayed from the server.
    static constexpr std::string_view remotePrefix = "remote:";

    static GitProgressValue enumeratingObjects(std::uint64_t count) { return {Kind::enumeratingObjects, count}; }
    static GitProgressValue countingObjects(Progress p) { return {Kind::countingObjects, p}; }
    static GitProgressValue compressingObjects(Progress p) { return {Kind::compressingObjects, p}; }
    static GitProgressValue writingObjects(ProgressWithSpeed p) { return {Kind::writingObjects, std::move(p)}; }
    static GitProgressValue unpackingObjects(ProgressWithSpeed p) { return {Kind::unpackingObjects, std::move(p)}; }
    static GitProgressValue receivingObjects(ProgressWithSpeed p) { return {Kind::receivingObjects, std::move(p)}; }
    static GitProgressValue resolvingDeltas(Progress p) { return {Kind::resolvingDeltas, p}; }
    static GitProgressValue rejected(fundix::SHA revision, std::string ref, GitRejectReason reason) {
        return {Kind::rejected, Rejected{std::move(revision), std::move(ref), reason}};
    }
    static GitProgressValue remoteRejected(fundix::SHA revision, std::string ref, std::optional<std::string> reason) {
        return {Kind::remoteRejected, RemoteRejected{std::move(revision), std::move(ref), std::move(reason)}};
    }
    static GitProgressValue failure(tessel::SidebandError error) { return {Kind::failure, std::move(error)}; }
    static GitProgressValue total() { return {Kind::total, std::monostate{}}; }
    static GitProgressValue pullRequest() { return {Kind::pullRequest, std::monostate{}}; }
    static GitProgressValue credentialsRequested() { return {Kind::credentialsRequested, std::monostate{}}; }
    static GitProgressValue unableToAccess() { return {Kind::unableToAccess, std::monostate{}}; }
    static GitProgressValue failedToReadObject() { return {Kind::failedToReadObject, std::monostate{}}; }

    Kind kind() const { return kind_; }
    const Payload& payload() const { return payload_; }
    template <class T>
    const T* payloadAs() const {
        return std::get_if<T>(&payload_);
    }

    // Classifies a line (or several: the last one that means something wins). `descr` goes into
    // every server message built from it. Pure; none when nothing is recognised.
    static std::optional<GitProgressValue> parse(std::string_view line,
                                                 std::optional<std::string_view> descr = std::nullopt);

    // The failure that the standard error of a failed network run stands for, read from its last
    // line backwards; none when it holds no decisive message.
    static std::optional<tessel::RepoError> classifyOutput(std::string_view output);
    // Throws the failure `classifyOutput` finds.
    static void checkOutput(std::string_view output);

    friend bool operator==(const GitProgressValue&, const GitProgressValue&) = default;

private:
    GitProgressValue(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    Payload payload_;
};

std::string_view toString(GitProgressValue::Kind kind);

}  // namespace ravelin
