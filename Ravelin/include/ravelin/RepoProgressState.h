/*
 * Pairs a stage of repository work with the data belonging to that stage, as one comparable value.
 * Callers outside the class build a state through the named factories, which choose the matching
 * payload type and hand both parts to the private constructor. A reader switches on the kind first
 * and then asks for the payload by type, since several kinds share a payload type and some carry
 * none.
 */
#pragma once
// Where a piece of repository work stands, for the host's user interface. Nothing in the service
// builds these; the host may.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <tesselmodel/RepoCommand.h>

#include "ravelin/GitProgressValue.h"

namespace ravelin {

class RepoProgressState {
public:
    struct Indexing {
        std::int64_t file = 0;
        std::int64_t total = 0;
        // Stored as given, never derived from the other two fields: indexing(3, 12, 0) keeps 0,
        // not 25.
        std::int64_t percentage = 0;
        friend bool operator==(const Indexing&, const Indexing&) = default;
    };
    // The operation that is waited for.
    struct Waiting {
        std::string operationId;
        tessel::DisplayId displayId;
        friend bool operator==(const Waiting&, const Waiting&) = default;
    };
    struct WaitingOperations {
        // Order and duplicates count in comparisons, so {"a", "b"} and {"b", "a"} are unequal. An
        // empty list is accepted.
        std::vector<std::string> ids;
        friend bool operator==(const WaitingOperations&, const WaitingOperations&) = default;
    };

    enum class Kind {
        countingObjects,
        compressingObjects,
        writingObjects,
        unpackingObjects,
        receivingObjects,
        resolvingDeltas,
        enumeratingObjects,
        indexing,
        waiting,
        waitingOperations,
        custom,
        connecting,
        preparing,
        finishing,
        committing,
    };
    using Payload = std::variant<std::monostate, GitProgressValue::Progress, GitProgressValue::ProgressWithSpeed,
                                 std::uint64_t, Indexing, Waiting, WaitingOperations, std::string>;

    static RepoProgressState countingObjects(GitProgressValue::Progress p) { return {Kind::countingObjects, p}; }
    static RepoProgressState compressingObjects(GitProgressValue::Progress p) { return {Kind::compressingObjects, p}; }
    static RepoProgressState writingObjects(GitProgressValue::ProgressWithSpeed p) { return {Kind::writingObjects, std::move(p)}; }
    static RepoProgressState unpackingObjects(GitProgressValue::ProgressWithSpeed p) { return {Kind::unpackingObjects, std::move(p)}; }
    static RepoProgressState receivingObjects(GitProgressValue::ProgressWithSpeed p) { return {Kind::receivingObjects, std::move(p)}; }
    static RepoProgressState resolvingDeltas(GitProgressValue::Progress p) { return {Kind::resolvingDeltas, p}; }
    static RepoProgressState enumeratingObjects(std::uint64_t count) { return {Kind::enumeratingObjects, count}; }
    static RepoProgressState indexing(std::int64_t file, std::int64_t total, std::int64_t percentage) {
        return {Kind::indexing, Indexing{file, total, percentage}};
    }
    static RepoProgressState waiting(std::string operationId, tessel::DisplayId displayId) {
        return {Kind::waiting, Waiting{std::move(operationId), std::move(displayId)}};
    }
    static RepoProgressState waitingOperations(std::vector<std::string> ids) {
        return {Kind::waitingOperations, WaitingOperations{std::move(ids)}};
    }
    static RepoProgressState custom(std::string text) { return {Kind::custom, std::move(text)}; }
    // The stages without data hold monostate, so only the kind tells them apart.
    static RepoProgressState connecting() { return {Kind::connecting, std::monostate{}}; }
    static RepoProgressState preparing() { return {Kind::preparing, std::monostate{}}; }
    static RepoProgressState finishing() { return {Kind::finishing, std::monostate{}}; }
    static RepoProgressState committing() { return {Kind::committing, std::monostate{}}; }

    Kind kind() const { return kind_; }
    const Payload& payload() const { return payload_; }
    // Gives null when the payload holds another type. The pointer refers into this object, so it
    // must not be used after the state is destroyed or assigned to. A non-null Progress does not
    // identify the stage: counting, compressing and resolving all carry one.
    template <class T>
    const T* payloadAs() const {
        return std::get_if<T>(&payload_);
    }

    // Compares the kind as well as the payload, so countingObjects(p) and resolvingDeltas(p)
    // differ for the same p.
    friend bool operator==(const RepoProgressState&, const RepoProgressState&) = default;

private:
    // Does not check that the payload suits the kind; being private leaves that pairing to the
    // factories. It must stay non-explicit, because their braced returns rely on it.
    RepoProgressState(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    Payload payload_;
};

}  // namespace ravelin
