/*
 * Checks how the trailers of a commit message become a CommitChangeSet, and what happens when they
 * cannot be used. Most tests build a real repository, put trailer lines into a message and pass
 * the commit through read(), which returns the change set together with the texts of the refused
 * trailers. The trees matter as much as the messages, because a path is looked up in the commit's
 * tree or in its parent's, depending on the kind of change. When no trailer survives, the diff
 * against the parent decides, but only if a path filter is given.
 */
#include <ravelin/ChangeSet.h>

#include <gtest/gtest.h>
#include <tesselmodel/CommitItem.h>

#include "TreeTestSupport.h"

namespace change_set_tests {

using namespace ravelin;
using fundix::FilePath;
using tessel::AddedFile;
using tessel::CommitChangeSet;

namespace {

struct Read {
    CommitChangeSet changeSet;
    std::vector<std::string> rejected;
};

// Runs changeSet with a callback that collects refused trailers. A refusal does not stop the
// reading: the callback may run several times, and the trailers that pass still end up in the
// change set.
Read read(treetest::Repo& r, const std::string& sha, const std::optional<tessel::FilePathFilter>& filter = std::nullopt) {
    Read out;
    GitCommit c = r.lookup(sha);
    out.changeSet = changeSet(c.get(), filter, [&](const tessel::RepoError& e) {
        EXPECT_EQ(e.name(), tessel::RepoError::Names::trailerError);
        out.rejected.push_back(e.payloadAs<tessel::RepoError::Text>()->text);
    });
    return out;
}

// The group captures the shortest prefix ending in .sketch that is followed by a slash or the end.
// So a.sketch/1.json becomes a.sketch, which folds the files of a document into one path, and
// notes.txt does not match at all.
tessel::FilePathFilter documents() { return tessel::FilePathFilter({tessel::FSOType::folder}, R"(^(.*?\.sketch)(?:/.*)?$)"); }

}  // namespace

TEST(ChangeSet, TrailersAreCheckedAgainstTheTreeOfTheirKind) {
    treetest::Repo r;
    r.commit({{"kept.sketch/a.json", "1"}, {"gone.sketch/a.json", "1"}, {"still.sketch/a.json", "1"}}, "Start");
    // The removal is staged here and goes into the next commit, so gone.sketch is in the parent
    // tree but not in the commit's own.
    r.git("rm -q -r gone.sketch");
    // Additions, copies and the new name of a rename must be in the commit's tree; modified and
    // removed paths must be in the parent's. That is why gone.sketch may be modified, still.sketch
    // may be removed though it is still there, and new.sketch may be neither.
    std::string sha = r.commit({{"new.sketch/a.json", "1"}, {"copy.sketch/a.json", "1"}, {"moved.sketch/a.json", "1"}},
                               "Work\n\n"
                               "Tessel-Added: \"new.sketch\"\n"
                               "Tessel-Added: \"copy.sketch\" from \"kept.sketch\"\n"
                               "Tessel-Copied: \"kept.sketch\" to \"copy.sketch\"\n"
                               "Tessel-Renamed: \"never.sketch\" to \"moved.sketch\"\n"
                               "Tessel-Modified: gone.sketch\n"
                               "Tessel-Removed: \"still.sketch\"\n"
                               "Tessel-Added: \"absent.sketch\"\n"
                               "Tessel-Copied: \"kept.sketch\" to \"absent.sketch\"\n"
                               "Tessel-Renamed: \"kept.sketch\" to \"absent.sketch\"\n"
                               "Tessel-Modified: \"new.sketch\"\n"
                               "Tessel-Removed: new.sketch\n"
                               "Tessel-Modified: \"\"\n"
                               "Tessel-Renamed: \"kept.sketch\"  to \"x.sketch\"\n"
                               "Other-Key: \"kept.sketch\"\n");
    Read got = read(r, sha);

    CommitChangeSet expected;
    // The copy trailer for copy.sketch states the same addition as the one with a source, so both
    // give one entry.
    expected.added = {AddedFile{FilePath("new.sketch"), std::nullopt},
                      AddedFile{FilePath("copy.sketch"), FilePath("kept.sketch")}};
    // The old name of a rename is not checked: never.sketch is in neither tree.
    expected.renamed = {tessel::Rename(FilePath("never.sketch"), FilePath("moved.sketch"))};
    expected.modified = {FilePath("gone.sketch")};
    expected.deleted = {FilePath("still.sketch")};
    EXPECT_EQ(got.changeSet, expected);
    // The rename with two blanks before "to" appears neither here nor among the renames; it is
    // dropped without a report.
    EXPECT_EQ(got.rejected, (std::vector<std::string>{
                                "File \"absent.sketch\" marked as `ADDED` is missing from the Commit Tree",
                                "File \"absent.sketch\" marked as `COPIED` is missing from the Commit Tree",
                                "File \"absent.sketch\" marked as `RENAMED` from \"kept.sketch\" is missing from the Commit Tree",
                                "File \"new.sketch\" marked as `MODIFIED` is missing from the Parent Commit Tree",
                                "File \"new.sketch\" marked as `REMOVED` is missing from the Parent Commit Tree",
                                "File \"\" marked as `MODIFIED` is missing from the Parent Commit Tree",
                                "Unsupported trailer key \"Other-Key\"",
                            }));
}

// Paths holding quotes and backslashes, written by the model's own trailer values, come back as
// they were; an added value with two blanks before "from" has no source.
TEST(ChangeSet, EscapedPathsReadBackAsWritten) {
    using tessel::CommitItem;
    const std::string quotedName = "say \"hi\".sketch", slashName = "back\\slash \\\" mix.sketch";
    treetest::Repo r;
    r.commit({{"base.sketch/a.json", "1"}, {"old.sketch/a.json", "1"}}, "Start");
    // The id and the local URL just fill the items; what is compared afterwards is paths.
    tessel::FileId id;
    fundix::LocalURLPtr local(fundix::URL::fileURL("/tmp/x"), 0, fundix::ModificationDate{});
    std::vector<CommitItem> items{
        CommitItem::Added{id, local, FilePath(quotedName)},
        CommitItem::Renamed{id, FilePath("old.sketch"), FilePath(slashName)},
    };
    std::string message = "Work\n\n";
    for (const CommitItem& item : tessel::trailers(items))
        message += std::string(item.trailerKey()) + ": " + *item.trailerValue() + "\n";
    message += "Tessel-Added: \"base2.sketch\"  from \"base.sketch\"\n";
    // The new name has to be in the commit's tree, or the rename trailer would be refused.
    r.git("mv old.sketch " + testsupport::shellQuote(slashName));
    std::string sha = r.commit({{quotedName + "/a.json", "1"}, {"base2.sketch/a.json", "1"}}, message);

    Read got = read(r, sha);
    CommitChangeSet expected;
    expected.added = {AddedFile{FilePath(quotedName), std::nullopt}, AddedFile{FilePath("base2.sketch"), std::nullopt}};
    expected.renamed = {tessel::Rename(FilePath("old.sketch"), FilePath(slashName))};
    EXPECT_EQ(got.changeSet, expected);
    EXPECT_TRUE(got.rejected.empty());
}

// Trailers are shared history: values this system writes now, and values other installations and
// earlier commits hold (a backslash written as itself), all read back, here and by stock git.
TEST(ChangeSet, BackslashesAndQuotesInTrailersOfEveryWriter) {
    // Raw strings, so each backslash counts. In the old/ rows a backslash in the value stands for
    // itself, even doubled, and gives way only before a quote that belongs to the path: old/a\"b
    // reads as old/a"b.
    struct Case {
        std::string path;   // the file in the tree
        std::string value;  // the trailer value as written; empty: as this system writes it
    } cases[] = {
        {R"(new/a\b)", ""},
        {R"(new/a\)", ""},
        {R"(new/a\\)", ""},
        {R"(new/a\\b)", ""},
        {R"(new/a\"b)", ""},
        {R"(new/a"b)", ""},
        {R"(old/a\b)", R"("old/a\b")"},
        {R"(old/a\\b)", R"("old/a\\b")"},
        {R"(old/a"b)", R"("old/a\"b")"},
        {R"(old/c\\\d)", R"("old/c\\\d")"},
    };
    treetest::Repo r;
    std::map<std::string, std::string> files;
    std::string block;
    CommitChangeSet expected;
    for (const Case& c : cases) {
        files[c.path] = "1";
        std::string value = c.value.empty() ? tessel::quotedTrailerPath(c.path) : c.value;
        block += "Tessel-Added: " + value + "\n";
        // The expected additions are a set, while block keeps the order of the cases, which the
        // last check depends on.
        expected.added.insert(AddedFile{FilePath(c.path), std::nullopt});
    }
    std::string sha = r.commit(files, "Work\n\n" + block);

    Read got = read(r, sha);
    EXPECT_EQ(got.changeSet, expected);
    EXPECT_TRUE(got.rejected.empty());
    // The message goes through git's own trailer parser, which must give back the whole block
    // unchanged. The newline is added because the helper's result comes without the final one.
    EXPECT_EQ(r.git("interpret-trailers --parse", r.git("log -1 --format=%B " + sha)) + "\n", block);
}

TEST(ChangeSet, CommitsWithoutUsableTrailersFallBackToTheFilteredDiff) {
    treetest::Repo r;
    std::string root = r.commit({{"a.sketch/1.json", "1"}, {"a.sketch/2.json", "1"}, {"b.sketch/1.json", "1"},
                                 {"notes.txt", "n"}},
                                "Start\n\nTessel-Modified: \"a.sketch\"\n");
    r.git("rm -q -r b.sketch");
    std::string next = r.commit({{"a.sketch/1.json", "2"}, {"a.sketch/2.json", "2"}, {"c.sketch/1.json", "1"},
                                 {"notes.txt", "changed"}},
                                "Plain commit of another client");

    // The root's only trailer names a path its (absent) parent cannot hold, so the diff decides.
    Read atRoot = read(r, root, documents());
    CommitChangeSet rootExpected;
    // Two files changed under a.sketch make one addition, and notes.txt is filtered out.
    rootExpected.added = {AddedFile{FilePath("a.sketch"), std::nullopt}, AddedFile{FilePath("b.sketch"), std::nullopt}};
    EXPECT_EQ(atRoot.changeSet, rootExpected);
    EXPECT_EQ(atRoot.rejected.size(), 1u);

    CommitChangeSet nextExpected;
    nextExpected.added = {AddedFile{FilePath("c.sketch"), std::nullopt}};
    nextExpected.modified = {FilePath("a.sketch")};
    nextExpected.deleted = {FilePath("b.sketch")};
    EXPECT_EQ(read(r, next, documents()).changeSet, nextExpected);
    // Without a filter there is no fallback: a commit without trailers gives an empty change set,
    // whatever its diff holds.
    EXPECT_TRUE(read(r, next).changeSet.isEmpty());
}

TEST(ChangeSet, UnreadableTreeIsReported) {
    treetest::Repo r;
    std::string sha = r.commit({{"a.txt", "1"}}, "Start");
    std::string tree = r.git("rev-parse " + sha + "^{tree}");
    // A loose object lies in a folder named by the first two digits of its hash, with the rest as
    // file name. Deleting the tree leaves the commit object readable, so the lookup works and
    // changeSet is what fails.
    std::filesystem::remove(r.work / ".git" / "objects" / tree.substr(0, 2) / tree.substr(2));
    GitCommit c = r.lookup(sha);
    try {
        changeSet(c.get(), std::nullopt);
        FAIL() << "read a commit without its tree";
    } catch (const tessel::RepoError& e) {
        // The error carries the commit's hash, not that of the lost tree.
        EXPECT_EQ(e, tessel::RepoError::noTree(sha));
    }
}

}  // namespace change_set_tests
