/*
 * Feeds hand-built GitLibraryError values to repoError and checks which RepoError comes out. The
 * error code picks the route: plain GIT_ERROR is judged by its message or by the error it wraps,
 * GIT_EEOF by what it wraps, and the other listed codes by the code alone. Where only the case
 * matters the tests compare name(); where the payload matters they compare whole values or look
 * inside the payload. An AssertCapture is in place where a code is expected to trip the mapping's
 * own assertion.
 */
#include <ravelin/RepoErrorMapping.h>

#include <gtest/gtest.h>

#include "../support/AssertCapture.h"

namespace repo_error_mapping_tests {

using namespace ravelin;
using tessel::RepoError;
using Name = tessel::RepoError::Names;

namespace {

// Gives every message the same code and class, even those about lockfiles or zlib, so a differing
// result can only come from the text.
GitLibraryError generic(std::string message) { return GitLibraryError(GIT_ERROR, GIT_ERROR_NET, std::move(message)); }
// Leaves the outer message empty, so the code and the wrapped error are all the mapping has to go
// by.
GitLibraryError wrapping(int code, fundix::Error underlying) {
    return GitLibraryError(code, GIT_ERROR_NONE, std::nullopt, std::move(underlying));
}

// The label is printed when a case fails, since all cases share one EXPECT in the loop.
struct NameCase {
    const char* label;
    GitLibraryError input;
    Name expected;
};

}  // namespace

TEST(RepoErrorMapping, GenericErrorsAreReadFromTheirMessage) {
    // The order of the checks matters: "failed to rename lockfile after timeout" fits both the
    // lockfile and the timeout texts and must give repoLocked. The first entry, in capitals, shows
    // that letter case is ignored while matching.
    const NameCase cases[] = {
        {"lockfile, any case", generic("FAILED TO RENAME LOCKFILE to 'index'"), Name::repoLocked},
        {"lockfile wins over timeout", generic("failed to rename lockfile after timeout"), Name::repoLocked},
        {"403 alone", generic("Unexpected HTTP status code: 403"), Name::invalidCredentials},
        {"ssh session", generic("Failed to start SSH session: refused"), Name::authError},
        {"missing directory", generic("failed to open directory '/x'"), Name::repoCorrupted},
        {"checkout tree", generic("failed to checkout tree"), Name::repoCorrupted},
        {"zlib", generic("error inflating zlib stream"), Name::repoCorrupted},
        {"pack", generic("invalid pack file - bad header"), Name::repoCorrupted},
        {"missing reference", generic("reference 'refs/heads/x' not found"), Name::repoCorrupted},
        {"object not found wrapping not-found",
         wrapping(GIT_ERROR, GitLibraryError(GIT_ENOTFOUND, GIT_ERROR_ODB, "object not found - no match for id")),
         Name::repoCorrupted},
        {"oid", generic("unable to parse OID - contains invalid characters"), Name::invalidObjectRef},
        {"conversion", generic("failed to convert string"), Name::invalidObjectRef},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repoError(c.input).name(), c.expected) << c.label;
    }
}

TEST(RepoErrorMapping, TimeoutNamesTheMessageInItsOwnCase) {
    // Matching ignores case but the payload must not be lowered: "Operation Timed Out" has to give
    // "Fetch timeout: Operation Timed Out". Comparing names alone would miss that.
    for (const char* text : {"Operation Timed Out", "Connect timeout", "error waiting for response"}) {
        EXPECT_EQ(repoError(generic(text)), RepoError::timeout(tessel::DisplayId::operation(std::string("Fetch timeout: ") + text)))
            << text;
    }
}

TEST(RepoErrorMapping, UnrecognisedGenericErrorsKeepTheirUnderlyingError) {
    // With neither a message nor a wrapped error there is nothing to keep, so the payload is
    // empty.
    EXPECT_EQ(repoError(GitLibraryError(GIT_ERROR, GIT_ERROR_NONE, std::nullopt)), RepoError::error(std::nullopt));

    // Anything after the 403 text, or "object not found" under another code, is no longer recognised.
    auto trailing = repoError(generic("unexpected http status code: 403 forbidden"));
    // A fatal check, because the payload read next belongs to this case.
    ASSERT_EQ(trailing.name(), Name::error);
    auto under = trailing.payloadAs<RepoError::Underlying>();
    // Both the payload and the optional error inside it must be present before the next line
    // dereferences them.
    ASSERT_TRUE(under && under->error);
    EXPECT_EQ(under->error->description(), "unexpected http status code: 403 forbidden");

    // The table above has the same wrapped text with GIT_ENOTFOUND and gets repoCorrupted; with
    // GIT_EINVALID it does not, so text and inner code must both fit.
    auto otherCode = repoError(wrapping(GIT_ERROR, GitLibraryError(GIT_EINVALID, GIT_ERROR_ODB, "object not found")));
    EXPECT_EQ(otherCode.name(), Name::error);
    // As the error's own message, with nothing wrapped, the text is not recognised either.
    EXPECT_EQ(repoError(generic("object not found")).name(), Name::error);
}

TEST(RepoErrorMapping, CodesMapToTheirCase) {
    // A code added to the mapping belongs here too, unless its result carries a payload worth
    // comparing.
    const std::pair<int, Name> cases[] = {
        {GIT_ENOTFOUND, Name::notFound},
        {GIT_EEXISTS, Name::exists},
        {GIT_EAMBIGUOUS, Name::ambiguous},
        {GIT_EBUFS, Name::bufferTooShort},
        {GIT_EBAREREPO, Name::bareRepo},
        {GIT_EUNBORNBRANCH, Name::branchUnborn},
        {GIT_EUNMERGED, Name::mergeInProgress},
        {GIT_EINVALIDSPEC, Name::invalidRefSpec},
        {GIT_ECONFLICT, Name::checkoutConflict},
        {GIT_ELOCKED, Name::repoLocked},
        {GIT_EMODIFIED, Name::referenceModified},
        {GIT_EAUTH, Name::authError},
        {GIT_ECERTIFICATE, Name::invalidServerCertificate},
        {GIT_EAPPLIED, Name::alreadyApplied},
        {GIT_EPEEL, Name::peelNotPossible},
        {GIT_EINVALID, Name::invalidOperation},
        {GIT_EUNCOMMITTED, Name::uncommitedChanges},
        {GIT_EDIRECTORY, Name::operationNotValidForDirectory},
        {GIT_EMERGECONFLICT, Name::mergeConflict},
    };
    for (auto [code, name] : cases) {
        // The message does not matter outside the generic code.
        EXPECT_EQ(repoError(GitLibraryError(code, GIT_ERROR_NONE, "failed to rename lockfile")).name(), name) << code;
    }
    // Kept out of the table because the whole value is compared, including its two empty payload
    // fields.
    EXPECT_EQ(repoError(GitLibraryError(GIT_ENONFASTFORWARD, 0, std::nullopt)),
              RepoError::referenceNotFastForwardable(std::nullopt, std::nullopt));
}

TEST(RepoErrorMapping, UserAndUnknownCodesCarryTheWholeLibraryError) {
    testsupport::AssertCapture asserts;
    GitLibraryError user(GIT_EUSER, GIT_ERROR_CALLBACK, "stopped by callback");
    // The user code runs first on the shared capture, so the empty list below proves that it
    // raised no assertion. The unknown code then adds exactly one.
    EXPECT_EQ(repoError(user), RepoError::error(fundix::Error(user)));
    EXPECT_TRUE(asserts.failures().empty());

    GitLibraryError unknown(GIT_EOWNER, GIT_ERROR_CONFIG, "not owned");
    EXPECT_EQ(repoError(unknown), RepoError::error(fundix::Error(unknown)));
    // Fatal, so that indexing the first message cannot run past an empty list.
    ASSERT_EQ(asserts.messages().size(), 1u);
    EXPECT_EQ(asserts.messages()[0], "Unknown GIT error " + unknown.description());
}

TEST(RepoErrorMapping, EndOfDataLooksAtWhatItWraps) {
    EXPECT_EQ(repoError(GitLibraryError(GIT_EEOF, 0, std::nullopt)).name(), Name::unexpectedEOF);
    // A wrapped library error is mapped by its own code: GIT_EAUTH inside GIT_EEOF gives
    // authError, not unexpectedEOF.
    EXPECT_EQ(repoError(wrapping(GIT_EEOF, GitLibraryError(GIT_EAUTH, 0, "denied"))).name(), Name::authError);
    EXPECT_EQ(repoError(wrapping(GIT_EEOF, fundix::GenericError("You do not have sufficient authorization for this action")))
                  .name(),
              Name::insufficientRights);
    // The authorisation text is matched in its own letter case.
    auto lower = repoError(wrapping(GIT_EEOF, fundix::GenericError("you do not have sufficient authorization for this action")));
    EXPECT_EQ(lower.name(), Name::error);
}

}  // namespace repo_error_mapping_tests
