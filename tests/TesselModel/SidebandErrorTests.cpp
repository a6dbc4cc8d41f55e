/*
 * Checks how a line of git's error output is sorted into a kind of failure with an optional
 * description, and how that result is printed and coded. The first tests feed hand-written lines
 * and compare kind, description and printed text; coding stores the printed text, so reading it
 * back runs through the same recognition. The later tests run the installed git against throwaway
 * repositories, strip the markers from its output and classify each line, which ties the
 * hand-written wording to what git really prints.
 */
#include <tesselmodel/SidebandError.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace sideband_error_tests {

using namespace tessel;
using Kind = SidebandError::Kind;

namespace {

// The expected error and the printed text are kept apart because they answer different questions:
// equality can pass over a description, and printing may reshape it.
struct Case {
    const char* name;
    std::string string;
    std::optional<std::string> descr;
    SidebandError expected;
    std::string printed;
};

}  // namespace

// The order of the rules matters where a line fits several. A lock message that also mentions a
// failed RPC stays a lock error, and an "error:" prefix without digits is not taken for a short
// code.
TEST(SidebandError, Classification) {
    using S = SidebandError;
    // This failure carries no text from the input; the printed form is this fixed advice, whatever
    // followed the code on the line.
    const std::string email = "GH007: Your push would publish a private email address.\nYou can make your email public or "
                              "disable this protection by visiting: " + S::emailSettingsURL();
    // For GH001 the first line is dropped and the rest becomes the description; with a CRLF the
    // cut falls after the carriage return, so the line feed stays in front of "second". A short
    // code is letters followed by one to four digits: " e42 :  disk full " gives E42 and "disk
    // full", while X12345 has a digit too many. A signal must be a number that fits, so TERM and
    // 99999999999 stay unknown. Unknown text is trimmed, and a given description is added on a new
    // line.
    const Case cases[] = {
        {"large file", "GH001: Large files detected.", std::nullopt, S::fileTooLarge(std::nullopt), "GH001: fileTooLarge:"},
        {"large file with descr", "GH001: Large files detected.", "known", S::fileTooLarge("known"), "GH001: fileTooLarge:\nknown"},
        {"large file lines", "gh001: Large files detected.\nFile a.sketch is 120 MB\nlimit 100 MB", std::nullopt,
         S::fileTooLarge("File a.sketch is 120 MB\nlimit 100 MB"), "GH001: fileTooLarge:\nFile a.sketch is 120 MB\nlimit 100 MB"},
        {"large file trailing newline", "GH001: Large files detected.\n", std::nullopt, S::fileTooLarge(""), "GH001: fileTooLarge:\n"},
        {"large file CRLF", "GH001: x\r\nsecond", std::nullopt, S::fileTooLarge("\nsecond"), "GH001: fileTooLarge:\n\nsecond"},
        {"email", "GH007: Your push would publish a private email address.", std::nullopt, S::publicEmailExposed(), email},
        {"short code", " e42 :  disk full ", std::nullopt, S::error("E42", "disk full"), "E42: disk full"},
        {"four after letters", "X1234: y", std::nullopt, S::error("X1234", "y"), "X1234: y"},
        {"five after letters", "X12345: y", std::nullopt, S::unknown("X12345: y"), "X12345: y"},
        {"letters only", "error: something", std::nullopt, S::unknown("error: something"), "error: something"},
        {"blank in code", "E 42: disk full", std::nullopt, S::unknown("E 42: disk full"), "E 42: disk full"},
        {"lock exists", "cannot lock ref 'refs/heads/a': 'refs/heads/a' exists; cannot create 'refs/heads/a/b'", std::nullopt,
         S::cannotLockLocal("cannot lock ref 'refs/heads/a': 'refs/heads/a' exists; cannot create 'refs/heads/a/b'"),
         "cannot lock ref 'refs/heads/a': 'refs/heads/a' exists; cannot create 'refs/heads/a/b'"},
        {"lock update_ref", "update_ref failed for ref 'x': cannot lock ref 'x' ", std::nullopt,
         S::cannotLockLocal("update_ref failed for ref 'x': cannot lock ref 'x' "), "update_ref failed for ref 'x': cannot lock ref 'x' "},
        {"lock remote", "cannot lock ref 'refs/heads/a': reference already exists", std::nullopt,
         S::cannotLockRef("'refs/heads/a': reference already exists"), "CANNOT LOCK REF 'refs/heads/a': reference already exists"},
        {"capital File exists", "Cannot Lock Ref 'r': File exists", std::nullopt, S::cannotLockRef("'r': File exists"),
         "CANNOT LOCK REF 'r': File exists"},
        {"lock before rpc", "cannot lock ref 'r' after rpc failed", std::nullopt, S::cannotLockRef("'r' after rpc failed"),
         "CANNOT LOCK REF 'r' after rpc failed"},
        {"rewind", "error: unable to rewind RPC post data - try increasing http.postBuffer", std::nullopt, S::unableToRewind(),
         "Unable to rewind rpc post data"},
        {"rpc", "error: RPC failed; curl 56\nrecv failure", std::nullopt, S::rpcFailed("error: RPC failed; curl 56\nrecv failure"),
         "RPC failed: error: RPC failed; curl 56, recv failure"},
        {"index-pack", "fatal: index-pack failed", std::nullopt, S::indexPackFailed(), "index-pack failed"},
        {"signal", "remote helper died of signal 13", std::nullopt, S::signal(13), "Process died of signal 13"},
        {"signal word", "helper died of signal TERM", "ctx", S::unknown("helper died of signal TERM\nctx"), "helper died of signal TERM\nctx"},
        {"signal overflow", "died of signal 99999999999", std::nullopt, S::unknown("died of signal 99999999999"), "died of signal 99999999999"},
        {"keychain", "  errSecItemNotFound \n", std::nullopt, S::secItemNotFound(), "errSecItemNotFound"},
        {"keychain with more", "errSecItemNotFound: x y", std::nullopt, S::unknown("errSecItemNotFound: x y"), "errSecItemNotFound: x y"},
        {"push refs", "failed to push some refs to the remote", std::nullopt, S::failedToPushSomeRefs(), "failed to push some refs"},
        {"push refs behind marker", "error: failed to push some refs to 'x'", std::nullopt,
         S::unknown("error: failed to push some refs to 'x'"), "error: failed to push some refs to 'x'"},
        {"empty", "", std::nullopt, S::unknown(""), ""},
        {"unknown with descr", "  something odd ", "earlier", S::unknown("something odd\nearlier"), "something odd\nearlier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view points into the row's own string, which outlives the constructor call.
        SidebandError got(c.string, c.descr ? std::optional<std::string_view>(*c.descr) : std::nullopt);
        EXPECT_EQ(got, c.expected) << toString(got.kind()) << ": " << got.toString();
        // Compared separately because two fileTooLarge errors are equal even when their
        // descriptions differ.
        EXPECT_EQ(got.description(), c.expected.description());
        EXPECT_EQ(got.toString(), c.printed);
    }
}

TEST(SidebandError, CodingRoundTrips) {
    using S = SidebandError;
    // Printed texts lead back to their cases.
    for (const auto& e : {S::fileTooLarge("a\nb"), S::cannotLockLocal("cannot lock ref 'a': file exists"), S::cannotLockRef("'r': x"),
                          S::error("E42", "disk full"), S::signal(-9), S::publicEmailExposed(), S::unableToRewind(),
                          S::indexPackFailed(), S::secItemNotFound(), S::failedToPushSomeRefs()}) {
        SCOPED_TRACE(e.toString());
        // For fileTooLarge("a\nb") the JSON text is "GH001: fileTooLarge:\na\nb". Reading it drops
        // the first line and finds "a\nb" again, so the printed form has to stay recognisable to
        // the classifier. A change to a printed text can break decoding.
        auto back = fundix::fromJson<SidebandError>(fundix::toJson(e));
        EXPECT_EQ(back, e);
        EXPECT_EQ(back.description(), e.description());
    }
    // A failed RPC keeps its description instead of gaining a prefix on every round.
    auto rpc = S("error: RPC failed; HTTP 500 curl 22");
    auto once = fundix::fromJson<SidebandError>(fundix::toJson(rpc));
    auto twice = fundix::fromJson<SidebandError>(fundix::toJson(once));
    // Equality of the first round is not enough, so the second round compares the printed text,
    // where a repeated prefix would show.
    EXPECT_EQ(once, rpc);
    EXPECT_EQ(twice.toString(), rpc.toString());
    EXPECT_EQ(fundix::toJson(rpc), fundix::Json("RPC failed: error: RPC failed; HTTP 500 curl 22"));
    EXPECT_THROW(fundix::fromJson<SidebandError>(fundix::Json(5)), fundix::DecodingError);
}

TEST(SidebandError, FileTooLargeIgnoresDescriptionInEquality) {
    EXPECT_EQ(SidebandError::fileTooLarge("a"), SidebandError::fileTooLarge(std::nullopt));
    // For a short code the code itself is compared, and the two lock errors stay distinct even
    // with the same text.
    EXPECT_NE(SidebandError::error("E1", "a"), SidebandError::error("E2", "a"));
    EXPECT_NE(SidebandError::cannotLockRef("x"), SidebandError::cannotLockLocal("x"));
}

// ---------------------------------------------------------------------------------------------------
// The lines that stock git prints, from pushes and ref updates on local repositories.

namespace {

// Gives each test a bare remote and a working repository with one commit on main, both under a
// fresh temporary folder. Tests run git, take its error text and pass it through classify and has.
class GitMessages : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tessel-sideband-XXXXXX";
        // mkdtemp fills in the X characters in place, hence the array. A failed assertion in SetUp
        // keeps the test body from running.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_EQ(git("init -q --bare " + q(root_ / "remote.git")).status, 0);
        // Naming the branch here keeps the tests independent of git's default, since they push and
        // update "main" by name.
        ASSERT_EQ(git("init -q -b main " + q(work())).status, 0);
        std::ofstream(work() / "a.txt") << "a\n";
        ASSERT_EQ(git("-C " + q(work()) + " add a.txt").status, 0);
        ASSERT_EQ(git("-C " + q(work()) + " commit -q -m first").status, 0);
        ASSERT_EQ(git("-C " + q(work()) + " remote add origin " + q(root_ / "remote.git")).status, 0);
    }
    // GoogleTest calls this after a failed assertion in the test body too, so the folder does not
    // stay behind.
    void TearDown() override { std::filesystem::remove_all(root_); }

    struct Run {
        // The raw result of std::system, not git's own exit code. Compare it with zero and nothing
        // else.
        int status = 0;
        std::string stderrText;
    };
    // Quotes a path for the shell. The path must not contain a single quote itself.
    static std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
    std::filesystem::path work() const { return root_ / "work"; }

    // The arguments go into the shell line as they are, so paths have to pass through q first.
    // Starting from an empty environment, with HOME in the test folder and the system settings
    // switched off, keeps the user's configuration out. It also leaves no language setting, so git
    // prints the English wording that the classifier looks for.
    Run git(const std::string& args) {
        auto errFile = root_ / "stderr.txt";
        std::string cmd = "env -i PATH=/usr/bin:/bin HOME=" + q(root_) + " GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=Ann " +
                          "GIT_AUTHOR_EMAIL=ann@example.org GIT_COMMITTER_NAME=Ann GIT_COMMITTER_EMAIL=ann@example.org " +
                          "git " + args + " >/dev/null 2>" + q(errFile);
        Run run;
        run.status = std::system(cmd.c_str());
        // The next call overwrites this file, so the text is copied into the result before
        // returning.
        std::ifstream in(errFile);
        std::stringstream text;
        text << in.rdbuf();
        run.stderrText = text.str();
        return run;
    }

    void installHook(const std::string& body) {
        // Git runs this hook in the receiving repository before any ref is updated. A non-zero
        // exit refuses the whole push, and what the hook writes to stderr reaches the pusher with
        // "remote: " in front.
        auto hook = root_ / "remote.git" / "hooks" / "pre-receive";
        std::ofstream(hook) << "#!/bin/sh\n" << body;
        // Git skips a hook that is not executable.
        std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    }

    // Each line of git's error output with its marker taken off, as the repository service hands them
    // to the classifier.
    static std::vector<SidebandError> classify(const std::string& output) {
        std::vector<SidebandError> out;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);) {
            // The markers are tried once each in this order, so "remote: error: cannot lock ref"
            // loses both, the server's first and then git's own. Without this step a line such as
            // "error: failed to push some refs" would be classified as unknown.
            for (std::string_view marker : {"remote: ", "error: ", "fatal: "})
                if (line.rfind(marker, 0) == 0) line.erase(0, marker.size());
            // Each line is classified alone and without a description, so blank and informational
            // lines appear in the result too. The tests therefore ask whether a kind is present,
            // not how many errors there are.
            out.emplace_back(line);
        }
        return out;
    }
    static bool has(const std::vector<SidebandError>& all, Kind kind) {
        return std::any_of(all.begin(), all.end(), [&](const SidebandError& e) { return e.kind() == kind; });
    }

    std::filesystem::path root_;
};

}  // namespace

TEST_F(GitMessages, HookRejectionsAndFailedPush) {
    installHook(
        "echo 'GH001: Large files detected. You may want to try Git Large File Storage.' >&2\n"
        "echo 'GH007: Your push would publish a private email address.' >&2\n"
        "exit 1\n");
    auto run = git("-C " + q(work()) + " push origin main");
    ASSERT_NE(run.status, 0);
    auto classified = classify(run.stderrText);
    // All three come from one push: two lines from the hook and, last, git's own report on the
    // pushing side.
    EXPECT_TRUE(has(classified, Kind::fileTooLarge)) << run.stderrText;
    EXPECT_TRUE(has(classified, Kind::publicEmailExposed)) << run.stderrText;
    EXPECT_TRUE(has(classified, Kind::failedToPushSomeRefs)) << run.stderrText;
}

TEST_F(GitMessages, RefLocks) {
    // A branch "topic" blocks a branch "topic/x": a local cause.
    ASSERT_EQ(git("-C " + q(work()) + " branch topic").status, 0);
    // Git stores a loose branch as a file, so "topic" cannot also be the folder that "topic/x"
    // would need.
    auto local = git("-C " + q(work()) + " update-ref refs/heads/topic/x HEAD");
    ASSERT_NE(local.status, 0);
    auto localKinds = classify(local.stderrText);
    ASSERT_TRUE(has(localKinds, Kind::cannotLockLocal)) << local.stderrText;

    // The same from "update-ref" with an expected value that no longer holds.
    auto moved = git("-C " + q(work()) + " update-ref refs/heads/main HEAD 1111111111111111111111111111111111111111");
    // The branch points at the first commit and not at the expected value given, so git refuses
    // the update and leaves the branch as it was.
    ASSERT_NE(moved.status, 0);
    EXPECT_TRUE(has(classify(moved.stderrText), Kind::cannotLockLocal)) << moved.stderrText;
}

TEST_F(GitMessages, RemoteRefLock) {
    // A stale lock file on the server: the server's message is no local cause.
    ASSERT_EQ(git("-C " + q(work()) + " push -q origin main").status, 0);
    // Git locks a ref by creating this very file and gives up if it already exists. It is made
    // after the first push, which needs the lock itself.
    std::ofstream(root_ / "remote.git" / "refs" / "heads" / "main.lock") << "";
    std::ofstream(work() / "a.txt") << "b\n";
    // Without a second commit the push would have nothing to send and would not try to lock the
    // ref. The -a option stages the changed file.
    ASSERT_EQ(git("-C " + q(work()) + " commit -q -am second").status, 0);
    auto run = git("-C " + q(work()) + " push origin main");
    ASSERT_NE(run.status, 0);
    auto kinds = classify(run.stderrText);
    auto it = std::find_if(kinds.begin(), kinds.end(), [](const SidebandError& e) { return e.kind() == Kind::cannotLockRef; });
    // This has to stop the test on failure, because the next line dereferences the iterator.
    ASSERT_NE(it, kinds.end()) << run.stderrText;
    // The leading "cannot lock ref" is cut off, so the description starts with the quoted name of
    // the ref.
    EXPECT_EQ(it->description()->rfind("'refs/heads/main'", 0), 0u) << *it->description();
    EXPECT_TRUE(has(kinds, Kind::failedToPushSomeRefs)) << run.stderrText;
}

}  // namespace sideband_error_tests
