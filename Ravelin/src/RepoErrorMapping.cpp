/*
 * Translates libgit2 errors into RepoError values. Most codes map directly in the switch of
 * repoError, but the generic and the end-of-data code say too little, so the error or message
 * beneath them is examined. An end-of-data error that wraps another library error is translated by
 * going through repoError again with the inner one.
 */
#include <ravelin/RepoErrorMapping.h>

#include <fundix/Assert.h>
#include <fundix/Text.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace ravelin {

using tessel::RepoError;
using Name = tessel::RepoError::Names;

namespace {

// What a library error carries beneath its code.
struct Underlying {
    fundix::Error error;
    std::string text;               // its description in its own letter case
    std::optional<int> code;        // its own code, when it has one
    // Points into the wrapped error, so this struct must not outlive the error it was made from.
    const GitLibraryError* library; // set when it is itself a library error
};

// A wrapped error takes precedence over the plain message; with neither there is nothing to
// examine and the result is empty.
std::optional<Underlying> underlyingOf(const GitLibraryError& e) {
    if (e.underlying) {
        const fundix::Error& wrapped = *e.underlying;
        if (const auto* library = wrapped.as<GitLibraryError>()) {
            // The bare message is preferred to the description because the callers match the
            // beginning of the text.
            return Underlying{wrapped, library->message.value_or(library->description()), library->code, library};
        }
        return Underlying{wrapped, wrapped.description(), std::nullopt, nullptr};
    }
    // A plain message has no code of its own, so tests on the code fail for it.
    if (e.message) return Underlying{fundix::GenericError(*e.message), *e.message, std::nullopt, nullptr};
    return std::nullopt;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    // The unsigned type matters: tolower is undefined for the negative values that non-ASCII bytes
    // can have as char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
    // The size is tested first, as the subtraction would wrap around for a text shorter than the
    // suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The first matching test wins. The text is lowered before matching, so the patterns here must be
// written in lower case.
RepoError fromGenericError(const GitLibraryError& e) {
    auto under = underlyingOf(e);
    if (!under) return RepoError::error(std::nullopt);
    const std::string message = lowered(under->text);
    if (startsWith(message, "failed to rename lockfile")) return RepoError(Name::repoLocked);
    if (contains(message, "timed out") || contains(message, "timeout") || contains(message, "error waiting")) {
        // Carries the text in its original letter case, since it is meant for display.
        return RepoError::timeout(tessel::DisplayId::operation("Fetch timeout: " + under->text));
    }
    // Compares the whole message, so a status of 404 matches nothing here and ends up as the
    // general error below.
    if (message == "unexpected http status code: 403") return RepoError(Name::invalidCredentials);
    if (startsWith(message, "failed to start ssh session")) return RepoError(Name::authError);
    if (startsWith(message, "failed to open directory") || startsWith(message, "failed to checkout tree") ||
        startsWith(message, "error inflating zlib stream") || startsWith(message, "invalid pack file")) {
        return RepoError(Name::repoCorrupted);
    }
    // Needs a wrapped library error with this code; the same words in a plain message do not
    // count.
    if (under->code == GIT_ENOTFOUND && startsWith(message, "object not found")) return RepoError(Name::repoCorrupted);
    // "Reference 'refs/heads/main' not found" passes both tests, whatever its code.
    if (startsWith(message, "reference") && endsWith(message, "not found")) return RepoError(Name::repoCorrupted);
    if (startsWith(message, "unable to parse oid") || startsWith(message, "failed to convert string")) {
        return RepoError(Name::invalidObjectRef);
    }
    return RepoError::error(under->error);
}

RepoError fromEndOfData(const GitLibraryError& e) {
    auto under = underlyingOf(e);
    if (!under) return RepoError(Name::unexpectedEOF);
    // Tested before the wrapped code, so this text wins over it. Unlike the generic case, the
    // match is case-sensitive.
    if (contains(under->text, "You do not have sufficient authorization for this action")) {
        return RepoError(Name::insufficientRights);
    }
    // End of data around a GIT_EAUTH error becomes authError. Each round goes one wrapped error
    // deeper, so the recursion ends with the nesting.
    if (under->library) return repoError(*under->library);
    return RepoError::error(under->error);
}

}  // namespace

RepoError repoError(const GitLibraryError& e) {
    switch (e.code) {
    case GIT_ERROR: return fromGenericError(e);
    case GIT_ENOTFOUND: return RepoError(Name::notFound);
    case GIT_EEXISTS: return RepoError(Name::exists);
    case GIT_EAMBIGUOUS: return RepoError(Name::ambiguous);
    case GIT_EBUFS: return RepoError(Name::bufferTooShort);
    case GIT_EBAREREPO: return RepoError(Name::bareRepo);
    case GIT_EUNBORNBRANCH: return RepoError(Name::branchUnborn);
    case GIT_EUNMERGED: return RepoError(Name::mergeInProgress);
    // The code does not tell which references were involved, so both are left empty.
    case GIT_ENONFASTFORWARD: return RepoError::referenceNotFastForwardable(std::nullopt, std::nullopt);
    case GIT_EINVALIDSPEC: return RepoError(Name::invalidRefSpec);
    case GIT_ECONFLICT: return RepoError(Name::checkoutConflict);
    case GIT_ELOCKED: return RepoError(Name::repoLocked);
    case GIT_EMODIFIED: return RepoError(Name::referenceModified);
    case GIT_EAUTH: return RepoError(Name::authError);
    case GIT_ECERTIFICATE: return RepoError(Name::invalidServerCertificate);
    case GIT_EAPPLIED: return RepoError(Name::alreadyApplied);
    case GIT_EPEEL: return RepoError(Name::peelNotPossible);
    case GIT_EEOF: return fromEndOfData(e);
    case GIT_EINVALID: return RepoError(Name::invalidOperation);
    case GIT_EUNCOMMITTED: return RepoError(Name::uncommitedChanges);
    case GIT_EDIRECTORY: return RepoError(Name::operationNotValidForDirectory);
    case GIT_EMERGECONFLICT: return RepoError(Name::mergeConflict);
    // This code comes from a callback that stopped the call, so the error is passed on whole.
    case GIT_EUSER: return RepoError::error(fundix::Error(e));
    // Codes without a case, such as GIT_ITEROVER, land here. If the assertion lets the program go
    // on, the caller still gets the original error.
    default:
        FUNDIX_ASSERT(false, "Unknown GIT error " + e.description());
        return RepoError::error(fundix::Error(e));
    }
}

}  // namespace ravelin
