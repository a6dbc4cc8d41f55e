#pragma once
// The one error of all Git work. A value of 48 cases, 20 of them with values and 5 that may name the
// host that failed, coded as an object with a type marker, a "name" and up to three arguments "arg1"
// to "arg3".

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Date.h>
#include <fundix/Error.h>
#include <fundix/FilePath.h>
#include <fundix/SHA.h>

#include "tesselmodel/RepoCommand.h"
#include "tesselmodel/SidebandError.h"

namespace tessel {

class RepoError final : public fundix::ErrorImpl<RepoError> {
public:
    // The coded names, in order; each is exactly its case's name (`uncommitedChanges` included).
    enum class Names {
        invalidState,
        repoNotFound,
        branchNotFound,
        commonParentNotFound,
        noRemotes,
        notCommit,
        noTree,
        fileNotFound,
        fileAlreadyExists,
        refNotFound,
        signatureFailed,
        timeout,
        invalidCredentials,
        insufficientRights,
        unableToAccess,
        error,
        errors,
        notFound,
        exists,
        branchExists,
        ambiguous,
        bufferTooShort,
        destinationUnreachable,
        bareRepo,
        branchUnborn,
        mergeInProgress,
        referenceNotFastForwardable,
        invalidRefSpec,
        checkoutConflict,
        repoLocked,
        referenceModified,
        authError,
        invalidServerCertificate,
        alreadyApplied,
        peelNotPossible,
        unexpectedEOF,
        invalidOperation,
        uncommitedChanges,
        operationNotValidForDirectory,
        mergeConflict,
        repoCorrupted,
        sidebandError,
        trailerError,
        unresolvedFileId,
        connectionHung,
        unexpectedPushRefspec,
        invalidObjectRef,
        remoteRejected,
    };
    friend constexpr auto caseTexts(Names) {
        return fundix::texts("invalidState", "repoNotFound", "branchNotFound", "commonParentNotFound",
                             "noRemotes", "notCommit", "noTree", "fileNotFound", "fileAlreadyExists",
                             "refNotFound", "signatureFailed", "timeout", "invalidCredentials",
                             "insufficientRights", "unableToAccess", "error", "errors", "notFound", "exists",
                             "branchExists", "ambiguous", "bufferTooShort", "destinationUnreachable",
                             "bareRepo", "branchUnborn", "mergeInProgress", "referenceNotFastForwardable",
                             "invalidRefSpec", "checkoutConflict", "repoLocked", "referenceModified",
                             "authError", "invalidServerCertificate", "alreadyApplied", "peelNotPossible",
                             "unexpectedEOF", "invalidOperation", "uncommitedChanges",
                             "operationNotValidForDirectory", "mergeConflict", "repoCorrupted", "sidebandError",
                             "trailerError", "unresolvedFileId", "connectionHung", "unexpectedPushRefspec",
                             "invalidObjectRef", "remoteRejected");
    }
    static constexpr std::size_t nameCount = 48;
    // The marker that coded values carry, so that untyped decoding finds this type again.
    static constexpr std::string_view typeMarker = "_RepoErrorDecoder";
    // The keys of the coded object beside the marker.
    enum class CodingKeys { name, arg1, arg2, arg3 };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("name", "arg1", "arg2", "arg3"); }

    // Values of the cases that have them.
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct TwoTexts {
        std::string first;
        std::string second;
        friend bool operator==(const TwoTexts&, const TwoTexts&) = default;
    };
    struct PathRevision {
        fundix::FilePath path;
        fundix::SHA revision;
        friend bool operator==(const PathRevision&, const PathRevision&) = default;
    };
    struct RefNames {
        std::string ref;
        std::vector<std::string> names;
        friend bool operator==(const RefNames&, const RefNames&) = default;
    };
    struct Signature {
        std::string name;
        std::string email;
        fundix::Date time;
        friend bool operator==(const Signature&, const Signature&) = default;
    };
    // Compared by textual rendering; absent equals only absent.
    struct Underlying {
        std::optional<fundix::Error> error;
        friend bool operator==(const Underlying& a, const Underlying& b);
    };
    // Compared by the textual rendering of the whole list.
    struct Errors {
        std::vector<fundix::Error> errors;
        friend bool operator==(const Errors& a, const Errors& b);
    };
    struct NotFastForward {
        std::optional<fundix::SHA> revision;
        std::optional<std::string> branch;
        friend bool operator==(const NotFastForward&, const NotFastForward&) = default;
    };
    struct HostPort {
        std::string hostname;
        std::int64_t port = 0;
        friend bool operator==(const HostPort&, const HostPort&) = default;
    };
    struct Rejection {
        fundix::SHA revision;
        std::string ref;
        std::optional<std::string> error;
        friend bool operator==(const Rejection&, const Rejection&) = default;
    };
    using Payload = std::variant<std::monostate, Text, TwoTexts, PathRevision, RefNames, Signature, DisplayId,
                                 Underlying, Errors, fundix::SHA, NotFastForward, SidebandError, HostPort, Rejection>;

    // A case without values; asserts (and gives invalidState) for a case that has values.
    explicit RepoError(Names name);

    static RepoError repoNotFound(std::string text);
    static RepoError branchNotFound(std::string text);
    static RepoError commonParentNotFound(std::string first, std::string second);
    // `found` is the textual rendering of what was found instead of a commit.
    static RepoError notCommit(std::string found);
    static RepoError noTree(std::string inCommit);
    static RepoError fileNotFound(fundix::FilePath path, fundix::SHA revision);
    static RepoError fileAlreadyExists(std::string path);
    static RepoError refNotFound(std::string ref, std::vector<std::string> names);
    static RepoError signatureFailed(std::string name, std::string email, fundix::Date time);
    static RepoError timeout(DisplayId id);
    static RepoError error(std::optional<fundix::Error> underlyingError);
    static RepoError errors(std::vector<fundix::Error> errors);
    static RepoError branchExists(std::string name);
    static RepoError destinationUnreachable(fundix::SHA revision);
    static RepoError referenceNotFastForwardable(std::optional<fundix::SHA> revision, std::optional<std::string> branch);
    static RepoError sidebandError(SidebandError error);
    static RepoError trailerError(std::string text);
    static RepoError unresolvedFileId(fundix::FilePath path, fundix::SHA revision);
    static RepoError connectionHung(std::string hostname, std::int64_t port);
    static RepoError remoteRejected(fundix::SHA revision, std::string ref, std::optional<std::string> error);
    // A refusal or failure at a remote host that may name the host ("git.example.com",
    // "127.0.0.1:8443"): `authError`, `invalidCredentials`, `insufficientRights`, `unableToAccess`,
    // `invalidServerCertificate`. Values coded without the host decode as the bare case.
    static bool mayNameHost(Names name);
    // `name` (one of those) at `host`; another name gives the bare case.
    static RepoError atHost(Names name, std::string host);
    // The host such a case names; none when it names none.
    std::optional<std::string> host() const;

    Names name() const { return name_; }
    const Payload& payload() const { return payload_; }
    template <class T>
    const T* payloadAs() const {
        return std::get_if<T>(&payload_);
    }

    // "repoNotFound(\"x\")" and the like.
    std::string description() const override;
    std::string domain() const override { return "RepoError"; }
    // Cases with values are numbered first, in declaration order, then the cases without.
    std::int64_t code() const override;
    std::optional<fundix::Json> json() const override;

    friend bool operator==(const RepoError& a, const RepoError& b) { return a.name_ == b.name_ && a.payload_ == b.payload_; }

private:
    RepoError(Names name, Payload payload) : name_(name), payload_(std::move(payload)) {}
    Names name_;
    Payload payload_;
};

bool hasValues(RepoError::Names name);

// The bare text; another text is corrupted data.
void encodeJson(fundix::Encoder& e, RepoError::Names name);
RepoError::Names decodeJson(const fundix::Decoder& d, fundix::Tag<RepoError::Names>);

void encodeJson(fundix::Encoder& e, const RepoError& error);
RepoError decodeJson(const fundix::Decoder& d, fundix::Tag<RepoError>);

// The textual rendering by which wrapped errors compare: the bridged platform error's domain, code
// and user information. A text renders as itself.
std::string renderError(const fundix::Error& error);
std::string renderErrors(const std::vector<fundix::Error>& errors);

// Raised by the commit operation of the repository service. Not coded.
class PutFileError final : public fundix::ErrorImpl<PutFileError> {
public:
    enum class Kind { couldNotGetDirectoryContents, oldSketchFormat, noItems };
    explicit PutFileError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    std::string description() const override;
    friend bool operator==(const PutFileError&, const PutFileError&) = default;

private:
    Kind kind_;
};

}  // namespace tessel

template <>
struct std::hash<tessel::PutFileError> {
    std::size_t operator()(const tessel::PutFileError& e) const { return std::hash<long>{}(static_cast<long>(e.kind())); }
};
