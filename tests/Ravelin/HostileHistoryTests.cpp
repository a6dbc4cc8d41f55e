// Histories built with stock git plumbing the way a careless teammate or an attacker could: symbolic
// links where folders are expected, submodules, ".git" lookalikes and escaping paths in trailers.
// Whatever is asked of them, nothing outside the project changes, the repository stays intact, the
// requests fail with error values, and the legitimate documents of the same history still come back
// byte for byte.

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include <fundix/ContainedPath.h>
#include <ravelin/ChangeSet.h>
#include <ravelin/CheckoutOperation.h>
#include <ravelin/GetFileOperation.h>
#include <ravelin/MergeInputConversion.h>

#include "../support/TempFolder.h"
#include "RepoTestSupport.h"
#include "TreeTestSupport.h"

using namespace ravelin;
using fundix::FilePath;
using fundix::SHA;
namespace fs = std::filesystem;

namespace hostile_history_tests {

using testsupport::readFile;
using testsupport::snapshot;

// Tells whether a working folder contains a symbolic link or a leftover temporary name from
// placing files. The iterator does not follow directory links by default, so a link is reported
// and its target never entered.
bool holdsLinkOrHiddenSibling(const fs::path& root) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Keeps the walk out of the repository's own data. The call affects only the next
        // increment, so it has to be repeated for each such folder, and the entry itself is still
        // tested below.
        if (it->path().filename() == ".git") it.disable_recursion_pending();
        if (it->is_symlink() || fundix::isPlacementTemporaryName(it->path().filename().string())) return true;
    }
    return false;
}

struct Entry {
    std::string mode;  // "100644", "40000", "120000", "160000"
    std::string name;
    // Forty hexadecimal digits, which writeTree packs into twenty bytes. For mode 160000 it names
    // a commit that need not exist in this repository.
    std::string id;
};

// Writes a tree exactly as given (names and modes unchecked), as `hash-object --literally` allows.
std::string writeTree(treetest::Repo& r, std::vector<Entry> entries) {
    // git's order: a tree's name sorts as if it ended in "/".
    auto key = [](const Entry& e) { return e.mode == "40000" ? e.name + "/" : e.name; };
    // The slash matters when one name begins another: a file "link.txt" goes before a folder
    // "link", because "." sorts before "/", although the bare names compare the other way round.
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
    std::string raw;
    for (const Entry& e : entries) {
        // The terminator has to be added as a character. The literal "\0" would append nothing,
        // since it reads as an empty C string.
        raw += e.mode + " " + e.name + '\0';
        // Each pair of digits becomes one byte, so "ff" is stored as 255. An id that is too short
        // or starts a pair with a non-hexadecimal digit throws here.
        for (std::size_t i = 0; i < 40; i += 2) raw += static_cast<char>(std::stoi(e.id.substr(i, 2), nullptr, 16));
    }
    // The tree contains NUL bytes, so it travels over standard input. The returned id can serve as
    // the id of an entry in another tree, which is why nested folders are written from the inside
    // out.
    return r.git("hash-object -t tree --literally -w --stdin", raw);
}
// Also supplies symbolic links: git stores a link as a blob whose content is the target path, and
// only the mode 120000 in the tree makes it a link.
std::string blob(treetest::Repo& r, const std::string& content) { return r.git("hash-object -w --stdin", content); }
// Commits a tree without touching the index or the working folder, so the unusual entries exist
// only in the object store until an operation asks for them. An empty `parent` makes a root
// commit.
std::string commitTree(treetest::Repo& r, const std::string& tree, const std::string& message,
                       const std::string& parent = {}) {
    std::string sha = r.git("commit-tree " + tree + (parent.empty() ? "" : " -p " + parent), message);
    // Moves the branch along. The later check that HEAD equals `later` depends on this.
    r.git("update-ref refs/heads/master " + sha);
    return sha;
}

// A project with a sentinel folder beside it and a hostile history:
//   first: legit.sketch/{a.json, data.bin}, link -> sentinel, file.sketch -> sentinel/keep.txt,
//          doc.sketch/{a.json, escape -> sentinel}, sub (a submodule), .GIT (a file), bad.sketch/.git/x
//   later: link/doc.sketch/a.json (the link's name is a folder now), legit.sketch as before
struct Hostile {
    // Has to be declared before `sentinel`, whose initialiser uses its folder; members are
    // initialised in order of declaration.
    treetest::Repo r;
    fs::path sentinel = r.folder / "sentinel";
    std::string first, later;
    // The explicit length is needed because the content starts with a NUL. It counts the twelve
    // written bytes and the literal's closing NUL, so a copy that stops at a NUL or converts line
    // ends shows up.
    std::string data = std::string("\0\x01\xff binary\r\n", 13);

    Hostile() {
        fs::create_directories(sentinel / "deep");
        std::ofstream(sentinel / "keep.txt") << "outside";
        std::ofstream(sentinel / "deep/more.txt") << "outside too";
        const std::string a = blob(r, "{\"a\":1}\n"), bin = blob(r, data);
        const std::string legit = writeTree(r, {{"100644", "a.json", a}, {"100644", "data.bin", bin}});
        const std::string doc = writeTree(r, {{"100644", "a.json", a}, {"120000", "escape", blob(r, sentinel.string())}});
        const std::string dotgit = writeTree(r, {{"100644", "x", a}});
        const std::string bad = writeTree(r, {{"40000", ".git", dotgit}, {"100644", "a.json", a}});
        first = commitTree(r,
                           writeTree(r, {{"40000", "legit.sketch", legit},
                                         {"120000", "link", blob(r, sentinel.string())},
                                         {"120000", "file.sketch", blob(r, (sentinel / "keep.txt").string())},
                                         {"40000", "doc.sketch", doc},
                                         {"160000", "sub", std::string(40, '1')},
                                         {"100644", ".GIT", a},
                                         {"40000", "bad.sketch", bad}}),
                           "First");
        // Reuses the tree of legit.sketch, so link/doc.sketch holds the same two files and one
        // expected snapshot serves both documents.
        const std::string inner = writeTree(r, {{"40000", "doc.sketch", legit}});
        later = commitTree(r, writeTree(r, {{"40000", "legit.sketch", legit}, {"40000", "link", inner}}), "Later", first);
    }

    // Runs a retrieval to its end and returns the URL unchanged, so a test sees the operation's
    // own result or error.
    fundix::OperationResult<fundix::URL> getFile(const std::string& path, const std::string& revision) {
        auto op = std::make_shared<GetFileOperation<fundix::URL>>(
            r.getRepo(), "project", FilePath(path), SHA(revision), std::nullopt,
            [](const fundix::URL& url, const SHA&) { return url; });
        return repotest::runToEnd(op);
    }
    fundix::OperationResult<fundix::URL> checkout(const std::string& path, const std::string& revision) {
        return repotest::runToEnd(std::make_shared<CheckoutOperation>(r.getRepo(), FilePath(path), SHA(revision)));
    }

    // The promises every hostile request keeps.
    void expectNothingEscaped(const std::map<std::string, std::string>& sentinelBefore) {
        EXPECT_EQ(snapshot(sentinel), sentinelBefore);
        testsupport::GitRun fsck = testsupport::runGit(r.work, "fsck --no-dangling");
        EXPECT_EQ(fsck.status, 0) << fsck.err;
        EXPECT_EQ(r.git("rev-parse HEAD"), later);
        // Fails on any link in the working folder, so a test that plants one itself must remove it
        // before calling this.
        EXPECT_FALSE(holdsLinkOrHiddenSibling(r.work));
    }
};

// Accepts only PathEscapesFolderError, either directly or one level inside a CombinedError. A
// request that fails for another reason, such as a missing file, does not count as refused.
bool refused(const fundix::OperationResult<fundix::URL>& result) {
    if (!result.error()) return false;
    const fundix::Error& e = *result.error();
    if (e.is<fundix::PathEscapesFolderError>()) return true;
    if (const auto* combined = e.as<fundix::CombinedError>()) {
        for (const auto& inner : combined->errors())
            if (inner.is<fundix::PathEscapesFolderError>()) return true;
    }
    return false;
}

}  // namespace hostile_history_tests

using namespace hostile_history_tests;

TEST(HostileHistory, RetrievalAndCheckoutRefuseWhatMayNotBecomeADocument) {
    Hostile h;
    // Taken after the constructor has filled the folder and before the first request, so any later
    // difference comes from a request.
    const auto sentinelBefore = snapshot(h.sentinel);
    struct Case {
        const char* what;
        std::string path;
        bool atFirst;
    };
    // Several of these names, such as "./.git" and ".git " with its trailing space, are not
    // entries of the tree. The path itself has to be refused, since a mere "not found" would not
    // satisfy refused.
    const std::vector<Case> cases = {
        {"a link where a folder is expected", "link", true},
        {"a link as a document", "file.sketch", true},
        {"a document holding a link", "doc.sketch", true},
        {"a file below a link", "doc.sketch/escape/keep.txt", true},
        {"a submodule", "sub", true},
        {"a document holding .git", "bad.sketch", true},
        {"the repository folder", ".git", true},
        {"the repository folder behind a dot", "./.git", true},
        {"the repository folder in capitals", ".GIT", true},
        {"the repository folder with a trailing space", ".git ", true},
        {"the repository folder with an invisible letter", ".g\u200Bit", true},
        {"a file inside the repository folder", ".git/config", false},
        {"a path leaving the project", "../sentinel/keep.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string revision = c.atFirst ? h.first : h.later;
        auto got = h.getFile(c.path, revision);
        EXPECT_TRUE(refused(got)) << (got.error() ? got.error()->description() : "retrieved");
        auto checkedOut = h.checkout(c.path, revision);
        EXPECT_TRUE(refused(checkedOut)) << (checkedOut.error() ? checkedOut.error()->description() : "checked out");
        // Checked after every case, inside the trace, so that a change is reported with the
        // request that caused it.
        h.expectNothingEscaped(sentinelBefore);
    }

    // A link that an older version left on disk is never a way through, whatever the revision says.
    fs::create_directory_symlink(h.sentinel, h.r.work / "link");
    // At this revision link/doc.sketch is an ordinary document in the tree, so the refusal can
    // come only from looking at the link on disk.
    EXPECT_TRUE(refused(h.getFile("link/doc.sketch", h.later)));
    EXPECT_TRUE(refused(h.checkout("link/doc.sketch", h.later)));
    EXPECT_EQ(snapshot(h.sentinel), sentinelBefore);
    // Removes the link and not its target. It has to go, because the loop below needs a real
    // folder of that name and the final check allows no links.
    fs::remove(h.r.work / "link");

    // The legitimate documents of the same history, and the link's folder at the later revision.
    for (const auto& [path, revision] : std::vector<std::pair<std::string, std::string>>{
             {"legit.sketch", h.first}, {"link/doc.sketch", h.later}}) {
        for (bool inProcess : {false, true}) {
            // Clears the result of the previous pass, so that checkout cannot succeed merely
            // because getFile already left the files there.
            fs::remove_all(h.r.work / path);
            auto result = inProcess ? h.checkout(path, revision) : h.getFile(path, revision);
            ASSERT_TRUE(result.value()) << path << ": " << result.error()->description();
            // Compares the whole map, so a surplus or missing file fails as well as altered bytes.
            EXPECT_EQ(snapshot(h.r.work / path),
                      (std::map<std::string, std::string>{{"a.json", "{\"a\":1}\n"}, {"data.bin", h.data}}));
        }
    }
    h.expectNothingEscaped(sentinelBefore);
}

// Trailers may name anything; only paths inside the project reach the caller.
TEST(HostileHistory, ChangeSetsDropEscapingPaths) {
    treetest::Repo r;
    r.commit({{"base.txt", "b"}});
    const std::string x = blob(r, "x");
    const std::string up = writeTree(r, {{"100644", "x.sketch", x}});
    // Folders literally named ".." make the trailer paths resolvable: "a/../../x.sketch" leads
    // through a, ".." and ".." to x.sketch. A plain tree lookup would find the file, so only a
    // check of the path can drop it.
    const std::string upTwice = writeTree(r, {{"40000", "..", writeTree(r, {{"40000", "..", up}})}});
    const std::string tree = writeTree(r, {{"40000", "..", up}, {"40000", "a", upTwice}, {"100644", "good.sketch", x},
                                           {"100644", "base.txt", blob(r, "b")}});
    const std::string sha = commitTree(r, tree,
                                       "Hostile\n\n"
                                       "Tessel-Added: \"../x.sketch\"\n"
                                       "Tessel-Added: \"a/../../x.sketch\"\n"
                                       "Tessel-Added: \"good.sketch\" from \"../x.sketch\"\n"
                                       "Tessel-Added: \"good.sketch\"\n",
                                       r.git("rev-parse HEAD"));
    std::vector<std::string> reports;
    GitCommit commit = r.lookup(sha);
    tessel::CommitChangeSet changes = changeSet(commit.get(), std::nullopt, [&](const tessel::RepoError& e) {
        reports.push_back(e.payloadAs<tessel::RepoError::Text>()->text);
    });
    tessel::CommitChangeSet expected;
    expected.added = {tessel::AddedFile{FilePath("good.sketch"), std::nullopt}};
    EXPECT_EQ(changes, expected);
    // Four trailers go in, one survives and each of the other three is reported once. The third is
    // dropped as a whole because of its source, although its target good.sketch is fine.
    EXPECT_EQ(reports.size(), 3u);
    for (const std::string& report : reports) EXPECT_NE(report.find("\"..\""), std::string::npos) << report;
}

TEST(HostileHistory, MergeInputsDropEscapingPaths) {
    using namespace tessel;
    const FileId bad("bad"), badOrigin("bad-origin"), good("good");
    auto ptr = [](const char* path) { return RepoFilePtr{FilePath(path), SHA("S1"), {}, {}}; };
    // `bad` has an escaping path in the first map but a harmless one, "x.sketch", in the later
    // map. `badOrigin` has a harmless path of its own, but both paths listed separately for it are
    // unacceptable. One bad path is enough to drop the file everywhere.
    MergeModificationChangeSet cs(
        {{bad, MergeModificationRef::added(ptr("../x.sketch"))},
         {badOrigin, MergeModificationRef::modified(ptr("fine.sketch"))},
         {good, MergeModificationRef::added(ptr("ok.sketch"))}},
        {{badOrigin, FilePath("a/../../fine.sketch")}}, SHA("SP"),
        {{bad, MergeModificationRef::added(ptr("x.sketch"))}}, {{badOrigin, FilePath(".git/fine.sketch")}}, SHA("TP"));
    // Has to exist before mergeInput runs, or the message checked at the end would be missed.
    repotest::LogCapture logs;
    MergeInput input = mergeInput(cs, "feature", "master", "master");
    ASSERT_EQ(input.input().size(), 1u);
    EXPECT_TRUE(input.input().contains(good));
    // Pullback items may be absent altogether, which passes; if present, they must not bring back
    // either dropped file.
    for (const auto& item : input.pullbackItems().value_or(std::vector<CommitItem>{})) {
        EXPECT_NE(item.fileId(), bad);
        EXPECT_NE(item.fileId(), badOrigin);
    }
    EXPECT_TRUE(logs.logger().contains("../x.sketch"));
}
