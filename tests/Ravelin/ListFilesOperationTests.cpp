/*
 * Runs ListFilesOperation to its end on small repositories and checks the set of paths it returns,
 * its log lines and its errors. A link, by branch name or by hash, picks the commit, and a filter
 * of object types and a pattern picks the paths; the pattern's first group is the path that gets
 * reported. Results hold either a value or an error, so the tests establish which one is there
 * before they dereference it.
 */
#include <ravelin/ListFilesOperation.h>

#include <gtest/gtest.h>
#include <tesselmodel/RepoError.h>

#include "RepoTestSupport.h"
#include "TreeTestSupport.h"

namespace list_files_operation_tests {

using namespace ravelin;
using fundix::FilePath;
using tessel::CommitLink;
using tessel::FSOType;

TEST(ListFilesOperation, ListsWhatTheFilterAcceptsWithoutEnteringIt) {
    treetest::Repo r;
    std::string sha = r.commit({{"a.sketch/doc.json", "1"}, {"a.sketch/pages/p.json", "1"}, {"sub/b.sketch/doc.json", "1"},
                                {"notes.txt", "n"}, {"sub/more.txt", "m"}});
    // The first case links to main by name, so the branch has to be in place before the operation
    // runs; the other cases go by hash.
    r.track("main", sha);
    struct Case {
        std::string name;
        CommitLink link;
        tessel::FilePathFilter filter;
        // A set, so the order of the listing does not matter and paths mapped to the same name
        // count once.
        std::set<FilePath> paths;
    };
    // In the second case sub itself does not match, since the pattern wants a slash after it.
    // Paths below it, such as sub/more.txt, match and are all captured as sub, which leaves one
    // result.
    const Case cases[] = {
        {"documents at a branch", CommitLink::targetCommit("main"),
         tessel::FilePathFilter({FSOType::folder}, R"(^(.*?\.sketch)(?:/.*)?$)"),
         {FilePath("a.sketch"), FilePath("sub/b.sketch")}},
        {"several files mapped to one folder", CommitLink::sha(fundix::SHA(sha)),
         tessel::FilePathFilter({FSOType::folder}, R"(^(sub)/.*$)"), {FilePath("sub")}},
        {"text files", CommitLink::sha(fundix::SHA(sha)), tessel::FilePathFilter({FSOType::file}, R"(^(.*\.txt)$)"),
         {FilePath("notes.txt"), FilePath("sub/more.txt")}},
        {"nothing", CommitLink::sha(fundix::SHA(sha)), tessel::FilePathFilter({FSOType::file}, R"(^(nothing)$)"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the count looked up below, 2, 1, 2 or 0, comes from this
        // run.
        repotest::LogCapture capture;
        auto result = repotest::runToEnd(std::make_shared<ListFilesOperation>(r.getRepo(), "p", c.link, c.filter));
        ASSERT_TRUE(result.value()) << result.error()->description();
        EXPECT_EQ(*result.value(), c.paths);
        EXPECT_TRUE(capture.logger().contains("Got " + std::to_string(c.paths.size()) + " files"));
    }
}

TEST(ListFilesOperation, ObjectsThatAreNoCommitsAndMissingBranchesFail) {
    treetest::Repo r;
    std::string sha = r.commit({{"a.txt", "1"}});
    // The hash of an existing object that is a file's contents, so the lookup finds something but
    // no commit.
    std::string blob = r.git("rev-parse " + sha + ":a.txt");
    // Accepts any file path, so the failures below cannot stem from the filter.
    tessel::FilePathFilter filter({FSOType::file}, "^(.*)$");
    auto blobResult = repotest::runToEnd(
        std::make_shared<ListFilesOperation>(r.getRepo(), "p", CommitLink::sha(fundix::SHA(blob)), filter));
    ASSERT_TRUE(blobResult.error() && blobResult.error()->is<tessel::RepoError>());
    EXPECT_EQ(blobResult.error()->as<tessel::RepoError>()->name(), tessel::RepoError::Names::notCommit);

    // A library error ends it mapped, and unlogged: the last line names what was to be listed.
    const std::string missing(40, '7');
    // Starts after the blob run, so the lines checked below belong to the lookup of forty sevens,
    // a well-formed hash that names no object here.
    repotest::LogCapture capture;
    auto missingResult = repotest::runToEnd(
        std::make_shared<ListFilesOperation>(r.getRepo(), "p", CommitLink::sha(fundix::SHA(missing)), filter));
    ASSERT_TRUE(missingResult.error() && missingResult.error()->is<tessel::RepoError>()) << missingResult.error()->description();
    EXPECT_TRUE(capture.logger().contains("List Files: revision " + missing + " in work"));
    EXPECT_FALSE(capture.logger().contains("Failed with"));

    auto branchResult = repotest::runToEnd(
        std::make_shared<ListFilesOperation>(r.getRepo(), "p", CommitLink::targetCommit("gone"), filter));
    ASSERT_TRUE(branchResult.error() && branchResult.error()->is<tessel::RepoError>());
    // Compares the whole error and not just its name, so the branch asked for has to be reported
    // as well.
    EXPECT_EQ(*branchResult.error()->as<tessel::RepoError>(), tessel::RepoError::branchNotFound("gone"));
}

}  // namespace list_files_operation_tests
