/*
 * Checks the thin layer over libgit2: failed calls become GitLibraryError with code and message,
 * and ids survive the trip to text and back. Both tests call ensureGitLibrary before their first
 * libgit2 call, which needs an initialised library.
 */
#include <ravelin/Git.h>

#include <gtest/gtest.h>

#include "../support/GitSandbox.h"
#include "../support/TempFolder.h"

namespace git_tests {

using namespace ravelin;

TEST(Git, FailingCallCarriesTheLibraryMessage) {
    testsupport::TempFolder folder("ravelin");
    ensureGitLibrary();
    git_repository* raw = nullptr;
    try {
        // Without the no-search flag libgit2 would walk up the parent folders and might open a
        // repository that happens to lie above the temporary folder.
        gitCheck(git_repository_open_ext(&raw, folder.path().c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr));
        FAIL() << "opened a missing repository";
    } catch (const GitLibraryError& e) {
        EXPECT_EQ(e.code, GIT_ENOTFOUND);
        ASSERT_TRUE(e.message.has_value());
        EXPECT_NE(e.message->find("could not find repository"), std::string::npos) << *e.message;
    }
}

TEST(Git, SandboxRepositoryOpensWithHandles) {
    testsupport::TempFolder folder("ravelin");
    testsupport::makeBareRepo(folder / "origin.git");
    testsupport::cloneRepo(folder / "origin.git", folder / "work");
    std::string sha = testsupport::commitFiles(folder / "work", {{"a.txt", "one"}}, "First");

    ensureGitLibrary();
    git_repository* raw = nullptr;
    gitCheck(git_repository_open(&raw, (folder / "work").c_str()));
    GitRepository repo(raw);
    git_oid head;
    gitCheck(git_reference_name_to_id(&head, repo.get(), "HEAD"));
    EXPECT_EQ(oidText(head), sha);
    EXPECT_EQ(oidText(oidFromText(sha)), sha);
    // Text that is not hexadecimal must raise an error, not produce an id.
    EXPECT_THROW(oidFromText("xyz"), GitLibraryError);
}

}  // namespace git_tests
