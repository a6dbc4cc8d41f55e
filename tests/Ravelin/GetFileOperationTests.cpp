#include <ravelin/GetFileOperation.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include <fundix/ContainedPath.h>

#include "../support/AssertCapture.h"
#include "RepoTestSupport.h"
#include "TreeTestSupport.h"

namespace get_file_operation_tests {

using namespace ravelin;
using fundix::FilePath;
using fundix::SHA;
using tessel::RepoError;

namespace {

std::string allBytes() {
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the processor saw: every file under the restored path with its bytes, and the revision.
struct Seen {
    std::map<std::string, std::string> files;
    std::string revision;
};

Seen look(const fundix::URL& url, const SHA& revision) {
    Seen seen{{}, revision.rawValue};
    std::filesystem::path root = url.path();
    if (std::filesystem::is_regular_file(root)) {
        seen.files[""] = readFile(root);
    } else {
        for (auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.is_regular_file()) seen.files[std::filesystem::relative(e.path(), root).string()] = readFile(e.path());
    }
    return seen;
}

struct Fixture {
    treetest::Repo r;
    std::string old, now;
    Fixture() {
        old = r.commit({{"doc.sketch/data.bin", allBytes()}, {"doc.sketch/pages/p.json", "{\"p\":1}\n"},
                        {"other.sketch/x.json", "x"}, {"notes.txt", "line\r\nnext"}});
        r.git("rm -q doc.sketch/pages/p.json");
        now = r.commit({{"doc.sketch/data.bin", "new"}, {"doc.sketch/added.json", "a"}});
        r.commit({{"unrelated.txt", "u"}});
        r.track("master", r.git("rev-parse HEAD"));
    }
    std::string show(const std::string& rev, const std::string& path) {
        testsupport::GitRun run = testsupport::runGit(r.work, "show " + rev + ":" + testsupport::shellQuote(path));
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }
    auto get(const std::string& path, std::optional<std::string> revision, std::optional<std::string> branch,
             GetFileOperation<Seen>::FileProcessor processor = look) {
        return std::make_shared<GetFileOperation<Seen>>(r.getRepo(), "project", FilePath(path),
                                                        revision ? std::optional<SHA>(SHA(*revision)) : std::nullopt,
                                                        std::move(branch), std::move(processor));
    }
};

const RepoError* repoErrorIn(const fundix::Error& error) {
    if (const auto* combined = error.as<fundix::CombinedError>()) {
        for (const auto& e : combined->errors())
            if (const auto* found = repoErrorIn(e)) return found;
        return nullptr;
    }
    return error.as<RepoError>();
}

struct ProcessorFailed final : fundix::ErrorImpl<ProcessorFailed> {
    std::string description() const override { return "processor failed"; }
    friend bool operator==(const ProcessorFailed&, const ProcessorFailed&) = default;
};

}  // namespace

TEST(GetFileOperation, RestoresFilesAndFoldersByteForByte) {
    Fixture f;
    std::ofstream(f.r.work / "doc.sketch/stale.json") << "not in any revision";

    auto folder = repotest::runToEnd(f.get("doc.sketch", f.old, std::nullopt));
    ASSERT_TRUE(folder.value()) << folder.error()->description();
    EXPECT_EQ(folder.value()->revision, f.old);
    EXPECT_EQ(folder.value()->files, (std::map<std::string, std::string>{
                                         {"data.bin", f.show(f.old, "doc.sketch/data.bin")},
                                         {"pages/p.json", f.show(f.old, "doc.sketch/pages/p.json")}}));
    EXPECT_EQ(folder.value()->files.at("data.bin"), allBytes());

    auto file = repotest::runToEnd(f.get("notes.txt", f.old, std::nullopt));
    ASSERT_TRUE(file.value());
    EXPECT_EQ(file.value()->files.at(""), f.show(f.old, "notes.txt"));
    EXPECT_EQ(f.r.git("diff --cached --name-only"), "");
}

// From a branch the revision is the last one that changed the path; a given revision wins over a
// branch, which is then never looked up.
TEST(GetFileOperation, RevisionFromABranchHead) {
    Fixture f;
    auto byBranch = repotest::runToEnd(f.get("doc.sketch", std::nullopt, "master"));
    ASSERT_TRUE(byBranch.value()) << byBranch.error()->description();
    EXPECT_EQ(byBranch.value()->revision, f.now);
    EXPECT_EQ(byBranch.value()->files.at("data.bin"), "new");

    auto untouched = repotest::runToEnd(f.get("other.sketch", std::nullopt, "master"));
    ASSERT_TRUE(untouched.value());
    EXPECT_EQ(untouched.value()->revision, f.old);

    repotest::LogCapture capture;
    auto both = repotest::runToEnd(f.get("doc.sketch", f.old, "no-such-branch"));
    ASSERT_TRUE(both.value()) << both.error()->description();
    EXPECT_EQ(both.value()->revision, f.old);
    EXPECT_TRUE(capture.logger().contains("Getting file doc.sketch from branch no-such-branch in project"));
}

TEST(GetFileOperation, FailuresComeBackCombined) {
    Fixture f;
    auto missing = repotest::runToEnd(f.get("absent.sketch", f.old, std::nullopt));
    ASSERT_TRUE(missing.error() && missing.error()->is<fundix::CombinedError>());

    auto failing = repotest::runToEnd(
        f.get("notes.txt", f.old, std::nullopt, [](const fundix::URL&, const SHA&) -> Seen { throw ProcessorFailed(); }));
    ASSERT_TRUE(failing.error() && failing.error()->is<fundix::CombinedError>());
    const auto& inner = failing.error()->as<fundix::CombinedError>()->errors();
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_TRUE(inner[0].is<ProcessorFailed>());

    auto noBranch = repotest::runToEnd(f.get("doc.sketch", std::nullopt, "gone"));
    ASSERT_TRUE(noBranch.error());
    ASSERT_TRUE(repoErrorIn(*noBranch.error()));
    EXPECT_EQ(*repoErrorIn(*noBranch.error()), RepoError::branchNotFound("gone"));

    auto unopened = std::make_shared<GetFileOperation<Seen>>([]() -> SharedRepository { throw std::runtime_error("x"); },
                                                            "project", FilePath("notes.txt"), SHA(f.old), std::nullopt, look);
    auto unopenedResult = repotest::runToEnd(unopened);
    ASSERT_TRUE(unopenedResult.error() && repoErrorIn(*unopenedResult.error()));
    EXPECT_EQ(*repoErrorIn(*unopenedResult.error()), RepoError::repoNotFound("project"));
}

// A path that leaves the working folder is refused before anything is removed.
TEST(GetFileOperation, PathsOutsideTheWorkingFolderAreRefused) {
    Fixture f;
    std::ofstream(f.r.folder / "keep.txt") << "keep";
    auto escaping = repotest::runToEnd(f.get("../keep.txt", f.old, std::nullopt));
    ASSERT_TRUE(escaping.error() && escaping.error()->is<fundix::CombinedError>());
    EXPECT_TRUE(escaping.error()->as<fundix::CombinedError>()->errors().at(0).is<fundix::PathEscapesFolderError>());
    EXPECT_EQ(readFile(f.r.folder / "keep.txt"), "keep");
}

// The new version is written beside the old one and swapped in whole: a failed retrieval leaves the
// old document as it was, and what a killed run left beside it the next retrieval removes.
TEST(GetFileOperation, TheOldDocumentStaysWholeUntilTheNewOneIsComplete) {
    Fixture f;
    ASSERT_TRUE(repotest::runToEnd(f.get("doc.sketch", f.now, std::nullopt)).value());
    std::ofstream(f.r.work / "doc.sketch/local.json") << "local";
    auto before = look(fundix::URL::fileURL((f.r.work / "doc.sketch").string(), true), SHA(f.now)).files;

    // The revision lacks the path: the retrieval fails, and the document is untouched.
    const std::string onlyNotes = f.r.git("mktree", "100644 blob " + f.r.git("hash-object -w --stdin", "n") + "\tnotes.txt\n");
    auto missing = repotest::runToEnd(f.get("doc.sketch", f.r.git("commit-tree " + onlyNotes, "Notes only"), std::nullopt));
    ASSERT_TRUE(missing.error());
    EXPECT_EQ(look(fundix::URL::fileURL((f.r.work / "doc.sketch").string(), true), SHA(f.now)).files, before);

    const std::string stale = std::string(fundix::placementTemporaryPrefix) + "k1ll3d-doc.sketch";
    f.r.folder.write("work/" + stale + "/wt/doc.sketch/data.bin", "cut sh");
    auto again = repotest::runToEnd(f.get("doc.sketch", f.old, std::nullopt));
    ASSERT_TRUE(again.value()) << again.error()->description();
    EXPECT_EQ(again.value()->files.at("data.bin"), allBytes());
    EXPECT_FALSE(again.value()->files.contains("local.json"));
    for (auto& e : std::filesystem::directory_iterator(f.r.work))
        EXPECT_FALSE(fundix::isPlacementTemporaryName(e.path().filename().string())) << e.path();
    EXPECT_EQ(again.value()->files.at("pages/p.json"), f.show(f.old, "doc.sketch/pages/p.json"));
}

TEST(GetFileOperation, NeitherRevisionNorBranchIsAMisuse) {
    Fixture f;
    testsupport::AssertCapture asserts;
    auto op = f.get("notes.txt", std::nullopt, std::nullopt);
    auto result = repotest::runToEnd(op);
    ASSERT_TRUE(result.error());
    ASSERT_EQ(asserts.messages().size(), 1u);
    EXPECT_TRUE(asserts.messages()[0].starts_with("Either `revision` or `branch` must be specified for "));

    auto replica = f.get("notes.txt", f.old, std::nullopt)->replicate();
    EXPECT_EQ(replica->conditions().size(), 1u);
    EXPECT_TRUE(repotest::runToEnd(replica).value());
}

}  // namespace get_file_operation_tests
