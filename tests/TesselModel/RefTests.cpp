/*
 * Checks how git ref names, lines of ls-remote, commit links and repo branches are read, written
 * and compared. A ref name is parsed from a full path such as refs/heads/x and then used in two
 * ways: its remote name keeps the text as it is, while the local name can be escaped and moved
 * under a remote, and lock paths follow that local form. One test drives the git command line in a
 * temporary directory, so that the parser meets real output and a real fetch uses an escaped name.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <tesselmodel/CommitLink.h>
#include <tesselmodel/RefName.h>

#include "ModelTestSupport.h"

namespace ref_tests {

using namespace tessel;
using fundix::SHA;
using modeltest::decodingFailure;
using modeltest::json;
using Kind = fundix::DecodingError::Kind;

namespace {

// Returns what the command wrote to stdout. A nonzero exit status is recorded as a test failure
// but does not stop the caller, which still gets the collected text; a pipe that can't be opened
// gives an empty string.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // pclose waits for the command and returns its status, so it has to come after the loop has
    // read the output to its end.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

// Owns a fresh directory for one test and deletes it with its contents at the end of the scope,
// also when a failed ASSERT leaves the test early.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/tessel-refs-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

}  // namespace

TEST(RefName, ParsesOnlyValidBranchesAndTags) {
    // The rejected rows have nothing after the prefix, lie outside refs/heads and refs/tags, or
    // contain "..", an empty component, a leading dot, a .lock suffix, a control character or a
    // trailing slash. The "^{}" of a peeled tag is accepted and kept.
    struct Case {
        const char* text;
        std::optional<std::string> remoteName;  // none: no ref
    } cases[] = {
        {"refs/heads/feature/x", "refs/heads/feature/x"},
        {"refs/tags/beta", "refs/tags/beta"},
        {"refs/tags/beta^{}", "refs/tags/beta^{}"},
        {"refs/heads/", std::nullopt},
        {"refs/tags/", std::nullopt},
        {"refs/headsX", std::nullopt},
        {"HEAD", std::nullopt},
        {"refs/remotes/origin/main", std::nullopt},
        {"refs/heads/../../config", std::nullopt},
        {"refs/heads//etc", std::nullopt},
        {"refs/heads/a/.hidden", std::nullopt},
        {"refs/heads/main.lock", std::nullopt},
        {"refs/heads/a\x01", std::nullopt},
        {"refs/heads/a/", std::nullopt},
    };
    for (const auto& c : cases) {
        auto ref = RefName::parse(c.text);
        // A failed parse becomes an empty optional, so accepted and rejected rows share one
        // comparison.
        EXPECT_EQ(ref ? std::optional(ref->remoteName()) : std::nullopt, c.remoteName) << c.text;
    }
}

TEST(RefName, JsonForm) {
    EXPECT_EQ(fundix::toJson(RefName::tag("v1")), json(R"({"name":"tag","value":"v1"})"));
    EXPECT_EQ(fundix::fromJson<RefName>(json(R"({"name":"tag","value":"v1"})")).kind(), RefName::Name::tag);
    EXPECT_EQ(fundix::fromJson<RefName>(json(R"({"name":"branch","value":"a/b"})")).shortName(), "a/b");
    EXPECT_EQ(decodingFailure<RefName>(R"({"name":"remote","value":"x"})"), Kind::dataCorrupted);
    EXPECT_EQ(decodingFailure<RefName>(R"({"name":"branch"})"), Kind::keyNotFound);
    // Decoding refuses a climbing path at once, whereas RefName::branch takes such text and leaves
    // the check to the moment a path is built.
    EXPECT_EQ(decodingFailure<RefName>(R"({"name":"branch","value":"../x"})"), Kind::dataCorrupted);

    auto item = RemoteRefItem::push(std::nullopt, RefName::branch("b"), true);
    // A missing revision is left out of the JSON instead of being written as null, while force and
    // escaped are written even when false.
    EXPECT_EQ(fundix::toJson(item), json(R"({"name":{"name":"branch","value":"b"},"force":true,"escaped":false})"));
    auto withRevision = RemoteRefItem::fetch(SHA("abc"), RefName::branch("b"), false, true);
    EXPECT_EQ(modeltest::roundTrip(withRevision),
              json(R"({"revision":"abc","name":{"name":"branch","value":"b"},"force":false,"escaped":true})"));
}

TEST(RemoteRefItem, LinesOfLsRemote) {
    const std::string rev(40, 'a');
    auto main = RemoteRefItem::parse(rev + "\trefs/heads/main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->revision(), SHA(rev));
    EXPECT_EQ(main->name().shortName(), "main");
    EXPECT_FALSE(main->force());
    EXPECT_FALSE(main->escaped());
    auto padded = RemoteRefItem::parse("  " + rev + "\trefs/heads/main\r\n");
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->localName(), "refs/heads/main");
    // These lines lack, in turn, the tab separator, the revision, the ref name, a name under
    // refs/heads or refs/tags, and any text at all.
    for (const std::string& line : std::vector<std::string>{rev + " refs/heads/main", "\trefs/heads/main", rev + "\t", rev + "\tHEAD", std::string()})
        EXPECT_FALSE(RemoteRefItem::parse(line)) << line;
}

TEST(RemoteRefItem, LocalNamesAndLockFiles) {
    auto folder = fundix::URL::fileURL("/p", true);
    auto branch = RemoteRefItem::fetch(std::nullopt, RefName::branch("main"), true, true);
    EXPECT_EQ(branch.localName(), "refs/heads/main");
    // With a remote given, a branch moves to refs/remotes/<remote>, where its lock file is placed
    // too; a tag keeps its refs/tags path.
    EXPECT_EQ(branch.localName("origin"), "refs/remotes/origin/main");
    EXPECT_EQ(branch.branchName(), "main");
    EXPECT_EQ(branch.name().remoteName(), "refs/heads/main");
    EXPECT_EQ(branch.lockURL("origin", folder).path(), "/p/.git/refs/remotes/origin/main.lock");
    // The suffix is appended, so the ".1" of the branch name is not replaced as if it were a file
    // extension.
    EXPECT_EQ(RemoteRefItem::fetch(std::nullopt, RefName::branch("release.1"), false, false).lockURL("o", folder).path(),
              "/p/.git/refs/remotes/o/release.1.lock");

    auto tag = RemoteRefItem::push(SHA("1"), RefName::tag("beta"), false);
    EXPECT_EQ(tag.localName(), "refs/tags/beta");
    EXPECT_EQ(tag.localName("anything"), "refs/tags/beta");
    EXPECT_FALSE(tag.branchName());

    // Escaping: illegal characters and "%" are encoded in local names only.
    auto odd = RemoteRefItem::fetch(std::nullopt, RefName::branch("50%off\uFFFF"), false, true);
    // "%" turns into %25, and U+FFFF into the escapes of its three UTF-8 bytes, EF BF BF.
    EXPECT_EQ(odd.localName(), "refs/heads/50%25off%EF%BF%BF");
    EXPECT_EQ(odd.name().remoteName(), "refs/heads/50%off\uFFFF");
    EXPECT_EQ(fundix::toJson(odd.name())["value"], "50%off\uFFFF");
    EXPECT_EQ(odd.with(std::nullopt, false).localName(), "refs/heads/50%off\uFFFF");
    // Encoding "%" itself keeps the mapping unambiguous: this name becomes 50%2525off, while a
    // plain "50%off" becomes 50%25off.
    auto other = RemoteRefItem::fetch(std::nullopt, RefName::branch("50%25off"), false, true);
    EXPECT_NE(odd.localName(), other.localName());  // distinct names stay distinct
    // A name that reads as another's escaped form keeps a local ref of its own.
    auto spelled = RemoteRefItem::fetch(std::nullopt, RefName::branch("x%EF%BF%BF"), false, true);
    // This one escapes to x%EF%BF%BF and the spelled one to x%25EF%25BF%25BF; if "%" were left
    // alone, both branches would share one local ref and one lock file.
    auto illegal = RemoteRefItem::fetch(std::nullopt, RefName::branch("x\uFFFF"), false, true);
    EXPECT_NE(spelled.localName("origin"), illegal.localName("origin"));
    EXPECT_NE(spelled.lockURL("origin", folder), illegal.lockURL("origin", folder));

    // The arguments of with() are force and escaped, and an empty one keeps the current value.
    auto copy = branch.with(std::nullopt, std::nullopt);
    EXPECT_EQ(copy.force(), branch.force());
    EXPECT_EQ(copy.escaped(), branch.escaped());
    EXPECT_TRUE(branch.with(std::nullopt, false).force());

    // Names built in code are checked before they become paths.
    auto evil = RemoteRefItem::fetch(std::nullopt, RefName::branch("../../hooks/pre-commit"), false, false);
    EXPECT_THROW(evil.lockURL("origin", folder), InvalidRefNameError);
    // The remote's name becomes part of the path as well, so it is held to the same check as the
    // branch name.
    EXPECT_THROW(branch.lockURL("../x", folder), InvalidRefNameError);
}

TEST(RemoteRefItem, ParsesRealLsRemoteOutput) {
    TempDir dir;
    auto work = dir.path / "work", bare = dir.path / "bare.git";
    // Passing the settings with -c makes the test independent of the user's git configuration:
    // commit and tag -a need an identity, and the assertions expect a branch called main.
    std::string git = "git -c init.defaultBranch=main -c user.name=T -c user.email=t@x ";
    run(git + "init -q " + work.string());
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // git add reads it.
    std::ofstream(work / "a.txt") << "a";
    run(git + "-C " + work.string() + " add a.txt");
    run(git + "-C " + work.string() + " commit -q -m first");
    for (auto name : {"feature/login", "50%off", "caf\u00e9-\u00fcber", "dots.in.name"})
        run(git + "-C " + work.string() + " branch '" + name + "'");
    // An annotated tag is an object of its own, which makes ls-remote print a second line ending
    // in "^{}" with the commit it points to.
    run(git + "-C " + work.string() + " tag -a v1.0 -m release");
    // A bare clone stores the branches directly under refs/heads, the form in which ls-remote then
    // lists them.
    run(git + "clone -q --bare " + work.string() + " " + bare.string());

    std::istringstream out(run("git ls-remote file://" + bare.string()));
    std::map<std::string, RemoteRefItem> items;
    std::string line;
    while (std::getline(out, line))
        if (auto item = RemoteRefItem::parse(line)) items.emplace(item->name().remoteName(), *item);

    for (auto ref : {"refs/heads/main", "refs/heads/feature/login", "refs/heads/50%off", "refs/heads/caf\u00e9-\u00fcber",
                     "refs/heads/dots.in.name", "refs/tags/v1.0", "refs/tags/v1.0^{}"})
        EXPECT_TRUE(items.contains(ref)) << ref;
    EXPECT_FALSE(items.contains("HEAD"));
    const auto& tag = items.at("refs/tags/v1.0");
    const auto& peeled = items.at("refs/tags/v1.0^{}");
    EXPECT_NE(tag.revision(), peeled.revision());  // the annotated tag object and its commit
    // There is only one commit, so the peeled tag and main must name the same one.
    EXPECT_EQ(peeled.revision(), items.at("refs/heads/main").revision());
    EXPECT_EQ(items.at("refs/heads/feature/login").branchName(), "feature/login");
    EXPECT_EQ(items.at("refs/heads/main").revision()->rawValue.size(), 40u);

    // A fetch under the escaped local name finds the branch again.
    auto percent = items.at("refs/heads/50%off").with(true, true);
    // The refspec has the unescaped name on the remote side and the escaped one on the local side,
    // here +refs/heads/50%off:refs/remotes/mirror/50%25off. The single quotes keep the shell from
    // touching it.
    run(git + "-C " + work.string() + " fetch -q file://" + bare.string() + " '+" + percent.name().remoteName() + ":" +
        percent.localName("mirror") + "'");
    EXPECT_EQ(run("git -C " + work.string() + " rev-parse '" + percent.localName("mirror") + "'"),
              percent.revision()->rawValue + "\n");
}

TEST(CommitLink, CodingAndEquality) {
    auto branch = CommitLink::targetCommit("feature/login");
    // A link is coded as one bare string, and the refs/heads/ prefix is what tells a branch from a
    // revision when it is read back.
    EXPECT_EQ(fundix::toJson(branch), json(R"("refs/heads/feature/login")"));
    EXPECT_EQ(fundix::fromJson<CommitLink>(fundix::toJson(branch)), branch);
    EXPECT_EQ(branch.refName(), "feature/login");
    // The prefix is also found inside a longer path, may be followed by nothing, and is
    // case-sensitive: "Refs/Heads/main" is read as a revision.
    struct Case {
        const char* json;
        CommitLink link;
    } cases[] = {
        {R"("refs/remotes/origin/refs/heads/x")", CommitLink::targetCommit("x")},
        {R"("refs/heads/")", CommitLink::targetCommit("")},
        {R"("Refs/Heads/main")", CommitLink::sha(SHA("Refs/Heads/main"))},
        {R"("0123456789012345678901234567890123456789")", CommitLink::sha(SHA("0123456789012345678901234567890123456789"))},
    };
    for (const auto& c : cases) EXPECT_EQ(fundix::fromJson<CommitLink>(json(c.json)), c.link) << c.json;
    EXPECT_NE(CommitLink::targetCommit("abc"), CommitLink::sha(SHA("abc")));
    // The kind of link has to enter the hash together with the text, or these two would collide.
    EXPECT_NE(std::hash<CommitLink>{}(CommitLink::targetCommit("abc")), std::hash<CommitLink>{}(CommitLink::sha(SHA("abc"))));
    EXPECT_EQ(decodingFailure<CommitLink>("1"), Kind::typeMismatch);
}

TEST(RepoBranch, EqualityIgnoresTheError) {
    RepoBranch a{"main", Commit::make(SHA("h"), "", {}, {}, {}), std::nullopt};
    RepoBranch b = a;
    b.error = fundix::Error(fundix::GenericError("x"));
    EXPECT_EQ(a, b);
    // Values that compare equal must hash equally for unordered containers to work, so the hash
    // has to leave the error out too.
    EXPECT_EQ(std::hash<RepoBranch>{}(a), std::hash<RepoBranch>{}(b));
    auto decoded = fundix::fromJson<RepoBranch>(fundix::toJson(b));
    EXPECT_EQ(decoded, a);
    // The error is not coded, so it is gone after a round trip, though the decoded value still
    // equals the original.
    EXPECT_FALSE(decoded.error);
}

}  // namespace ref_tests
