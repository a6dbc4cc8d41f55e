// Two designers whose repository is on a Git host over HTTPS: a real smart-HTTP server (lighttpd and
// git-http-backend) with a certificate authority of its own and basic authentication by the users'
// tokens, which the web service's stand-in holds and renews. The program gets each token from the
// service into the keychain, where git's credential helper reads it; git never asks anyone.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "GitServer.h"
#include "ProgramSupport.h"

namespace program_https_tests {

using namespace program_support;
namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes whose command line holds `text` (git's runs name the remote's address).
std::vector<std::string> processesNaming(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid())) continue;
        auto line = readAll(entry.path() / "cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(text) != std::string::npos) found.push_back(name + ": " + line);
    }
    return found;
}

class HttpsTeam : public TwoDesigners {
protected:
    HttpsTeam() { withGitTokens = true; }
    void SetUp() override {
        if (!gitServerAvailable()) GTEST_SKIP() << "needs lighttpd and git-http-backend: run scripts/setup";
        authority = std::make_unique<TestAuthority>(root / "authority");
        server = std::make_unique<GitServer>(GitServer::Options{root / "git-server", root.path(), hostUsers, {}, {}}, *authority);
        originAddress = [this] { return server->url("origin.git"); };
        if (trustsTheHost) extraAuthority = authority->certificate;
        TwoDesigners::SetUp();
    }

    // Everything the program wrote where a token must never be: its log and the repository's config.
    std::string written(const Designer& designer) const {
        std::string all = logTail(designer.home(), true);
        for (const auto& entry : fs::recursive_directory_iterator(designer.home()))
            if (entry.path().filename() == "config" && entry.path().parent_path().filename() == ".git") all += readAll(entry.path());
        return all;
    }

    bool trustsTheHost = true;
    // The Git host's user file: the one the service writes, unless a fixture says otherwise.
    fs::path hostUsers = root / "service" / "git-users";
    std::unique_ptr<TestAuthority> authority;
    std::unique_ptr<GitServer> server;
};

// Add, upload, the teammate's download, a document changed on both sides settled, a branch: all over
// HTTPS with each designer's own token, which no log, config or command line ever shows.
TEST_F(HttpsTeam, TheTeamRoadRunsOverHttps) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    ann->ok({"sync", "demo", "--upload", "First version"});
    ben->ok({"fetch"});
    ben->ok({"sync", "demo", "--download"});
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), "Welcome");

    writeDocument(ann->folder() / "Home.sketch", "Ann's title");
    writeDocument(ben->folder() / "Home.sketch", "Ben's title");
    ann->ok({"sync", "demo", "--upload", "Ann's change"});
    ben->ok({"fetch"});
    ben->ok({"resolve", "demo", "Home.sketch", "--mine"});
    ben->ok({"sync", "demo", "--upload", "Settled"});
    ann->ok({"fetch"});
    ann->ok({"sync", "demo", "--download"});
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Ben's title");

    ann->ok({"branch", "demo", "create", "ideas"});
    EXPECT_NE(git("branch --list ideas"), "");

    const auto log = server->accessLog();
    EXPECT_NE(log.find("user=" + annId), std::string::npos) << log;
    EXPECT_NE(log.find("user=" + benId), std::string::npos) << log;
    for (const auto* designer : {ann.get(), ben.get()}) {
        const auto text = written(*designer);
        EXPECT_EQ(text.find("ann-git-token"), std::string::npos);
        EXPECT_EQ(text.find("ben-git-token"), std::string::npos);
    }
}

// The Git host refuses a token it took before (revoked there): the program has the service renew it
// and goes on; a token refused once is not lost for good.
TEST_F(HttpsTeam, ARefusedTokenIsRenewedBeforeTheDesignerIsToldToSignIn) {
    std::ofstream(root / "service" / "git-users") << annId << ":revoked\n" << benId << ":ben-git-token\n";
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    auto upload = ann->tessel({"sync", "demo", "--upload", "First version"});
    EXPECT_EQ(upload.status, 0) << upload.text();
    EXPECT_EQ(readAll(root / "service" / "git-users").find(annId + ":revoked"), std::string::npos);
    ben->ok({"fetch"});
    ben->ok({"sync", "demo", "--download"});
    EXPECT_TRUE(fs::exists(ben->folder() / "Home.sketch"));
}

// A stop while the Git host holds the push of an upload (it took the request and answers nothing).
// A first Ctrl-C does not take the upload back: the program says it finishes it, and that a second
// Ctrl-C stops it now; once the host answers, the upload is done and named. A second Ctrl-C, or a
// `kill` of the program, ends git at once, tries nothing again, and says what was kept; the next run
// uploads the document as one commit.
TEST_F(HttpsTeam, AStopWhileTheHostHoldsAnUploadsPush) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    ann->ok({"sync", "demo", "--upload", "First version"});
    const std::string address = "127.0.0.1:" + std::to_string(server->port());
    struct Stop {
        std::string name;
        std::vector<std::string> keys;  // typed in turn, each once its answer is shown; none: `kill PID`
        bool released;                  // the host answers after the first
        int status;
    };
    for (const auto& stop : std::vector<Stop>{{"one Ctrl-C", {"\x03"}, true, 128 + SIGINT},
                                              {"two Ctrl-C", {"\x03", "\x03"}, false, 128 + SIGINT},
                                              {"kill", {}, false, 128 + SIGTERM}}) {
        SCOPED_TRACE(stop.name);
        const auto head = git("rev-parse master");
        writeDocument(ann->folder() / "Home.sketch", "Welcome, after " + stop.name);
        server->hold("POST /origin.git/git-receive-pack", false);
        auto upload = ann->onTerminal({}, {"sync", "demo", "--upload", stop.name});
        ASSERT_TRUE(server->waitUntilHeld()) << upload->shown();
        if (stop.keys.empty()) ::kill(upload->pid(), SIGTERM);
        for (std::size_t i = 0; i < stop.keys.size(); ++i) {
            upload->type(stop.keys[i]);
            if (i == 0) {
                EXPECT_TRUE(upload->waitForShown([](const std::string& shown) { return shown.find("interrupt again to stop it now") != std::string::npos; },
                                                 std::chrono::seconds(20)))
                    << upload->shown();
            }
        }
        if (stop.released) {
            EXPECT_FALSE(upload->waitForExit(std::chrono::milliseconds(500))) << "the upload was not finished\n" << upload->shown();
            server->release();
        }
        const auto status = upload->waitForExit(std::chrono::seconds(30));
        const auto shown = upload->shown();
        ASSERT_TRUE(status) << "the stop is not taken\n" << shown;
        EXPECT_EQ(*status, stop.status) << shown << logTail(ann->home());
        EXPECT_EQ(shown.find("fatal signal"), std::string::npos) << shown;
        EXPECT_EQ(processesNaming(address), std::vector<std::string>{}) << shown;
        if (stop.released) {
            EXPECT_NE(shown.find("Uploaded commit " + git("rev-parse master")), std::string::npos) << shown;
            EXPECT_EQ(git("log -1 --format=%s master"), stop.name);
            continue;
        }
        EXPECT_NE(shown.find("the upload was stopped"), std::string::npos) << shown;
        EXPECT_EQ(git("rev-parse master"), head);
        // The held request goes with the server; the next run finds the commit never reached the
        // remote and uploads the document again.
        server->stop();
        server->start();
        const auto again = ann->ok({"sync", "demo", "--upload", stop.name});
        EXPECT_EQ(commitIn(again), git("rev-parse master"));
        EXPECT_EQ(git("rev-parse master^"), head);
    }
}

// Ctrl-C while the Git host holds a fetch, again and again: the program ends as stopped every time,
// never on a crash of the threads that still hand git's output over as the program ends.
TEST_F(HttpsTeam, AFetchStoppedWhileTheHostHoldsItEndsCleanly) {
    const std::string address = "127.0.0.1:" + std::to_string(server->port());
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE(run);
        server->hold("GET /origin.git/info/refs", false);
        auto fetch = ann->onTerminal({}, {"fetch", "demo"});
        ASSERT_TRUE(server->waitUntilHeld()) << fetch->shown();
        fetch->type("\x03");
        const auto status = fetch->waitForExit(std::chrono::seconds(30));
        ASSERT_TRUE(status) << fetch->shown();
        EXPECT_EQ(*status, 128 + SIGINT) << fetch->shown();
        EXPECT_EQ(fetch->shown().find("fatal signal"), std::string::npos) << fetch->shown();
        EXPECT_EQ(processesNaming(address), std::vector<std::string>{});
        server->release();
    }
}

// A push the Git host refused before it took anything (it takes none of the tokens the service gives
// Ann) sent nothing: the upload fails with the host's refusal, its commit goes back off the branch,
// the next fetch tells the refusal as it is (never an upload that "may have reached the remote"), the
// document is still to upload, and once the host takes Ann again it goes up as one commit.
TEST_F(HttpsTeam, APushTheHostRefusedSentNothingAndUploadsAgain) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    ann->ok({"sync", "demo", "--upload", "First version"});
    const auto first = git("rev-parse master");
    writeDocument(ann->folder() / "Home.sketch", "Welcome back");
    const auto useUsers = [&](const fs::path& users) {
        server->stop();
        server->setUsers(users);
        server->start();
    };
    std::ofstream(root / "host-users") << annId << ":a-token-the-service-never-gave\n" << benId << ":ben-git-token\n";
    useUsers(root / "host-users");
    const std::string refusal = "the Git host 127.0.0.1:" + std::to_string(server->port()) + " did not accept your token";

    const auto refused = ann->tessel({"sync", "demo", "--upload", "Second"});
    EXPECT_EQ(refused.status, 1) << refused.text();
    EXPECT_NE(refused.err.find(refusal), std::string::npos) << refused.text();
    EXPECT_NE(refused.err.find("Sign in again with \"tessel login\""), std::string::npos) << refused.text();
    const auto fetched = ann->tessel({"fetch", "demo"});
    EXPECT_EQ(fetched.err.find("may have reached the remote"), std::string::npos) << fetched.text();
    EXPECT_NE(fetched.err.find(refusal), std::string::npos) << fetched.text();
    const auto status = ann->ok({"status", "demo"});
    EXPECT_NE(status.out.find("Home.sketch  [localChanged]"), std::string::npos) << status.text();
    EXPECT_EQ(git("rev-parse master"), first);

    useUsers(root / "service" / "git-users");
    const auto again = ann->ok({"sync", "demo", "--upload", "Second"});
    EXPECT_EQ(again.err.find("may have reached the remote"), std::string::npos) << again.text();
    EXPECT_EQ(commitIn(again), git("rev-parse master"));
    EXPECT_EQ(git("rev-parse master^"), first);
    EXPECT_EQ(git("log -1 --format=%s master"), "Second");
}

// Ann's account on the service links no identity at the Git host, which would take her with a token
// of its own: git's helper has nothing to give. A desktop's askpass program, git's own askpass, and a
// helper (looked up by path) and an askpass program of the designer's own git configuration would
// each give the token the host takes, and a terminal is there to ask on. git asks none of them: the
// program fails with the sign-in message, and no prompt appears on the terminal.
class HttpsTeamWithoutIdentity : public HttpsTeam {
protected:
    HttpsTeamWithoutIdentity() {
        withGitTokens = false;
        addsProject = false;
        hostUsers = root / "host-users";
    }
};

TEST_F(HttpsTeamWithoutIdentity, GitNeverAsksOnATerminalOrThroughAnAskpassProgram) {
    std::ofstream(hostUsers) << annId << ":host-only-token\n";
    const auto asked = root / "asked";
    const auto giver = root / "give-token.sh";
    std::ofstream(giver) << "#!/bin/sh\necho \"$0 $*\" >> " << asked << "\ncase \"$*\" in\n  *sername*) echo " << annId
                         << " ;;\n  get) printf 'username=" << annId << "\\npassword=host-only-token\\n' ;;\n  *) echo host-only-token ;;\nesac\n";
    fs::permissions(giver, fs::perms::owner_all);
    struct Road {
        std::string name;
        std::map<std::string, std::string> environment;
        bool ownHelper = false;
    };
    const auto gitConfig = ann->home() / ".config" / "git" / "config";
    // The project is on this machine; its first fetch failed for want of a token.
    EXPECT_EQ(ann->tessel({"add-project", "demo", ann->folder().string()}).status, 1);
    const std::vector<Road> roads{{"the designer's own git configuration: a helper looked up by path, an askpass program", {}, true},
                                  {"the desktop's askpass program", {{"SSH_ASKPASS", giver.string()}, {"DISPLAY", ":0"}}},
                                  {"git's askpass program", {{"GIT_ASKPASS", giver.string()}}},
                                  {"the terminal", {}}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        fs::remove(gitConfig);
        if (road.ownHelper) {
            fs::create_directories(gitConfig.parent_path());
            std::ofstream(gitConfig) << "[credential]\n\tuseHttpPath = true\n[credential \"" << server->url("") << "\"]\n\thelper = " << giver
                                     << "\n[core]\n\taskPass = " << giver << "\n";
        }
        auto fetch = ann->onTerminal(road.environment, {"fetch", "demo"});
        std::optional<int> status;
        const auto prompted = [](const std::string& shown) { return shown.find(" for 'https://") != std::string::npos; };
        for (int turn = 0; turn < 900 && !status && !prompted(fetch->shown()); ++turn) status = fetch->waitForExit(std::chrono::milliseconds(100));
        const auto shown = fetch->shown();
        EXPECT_FALSE(prompted(shown)) << shown;
        EXPECT_TRUE(status) << "the command waits for an answer:\n" << shown;
        EXPECT_EQ(status.value_or(-1), 1) << shown << logTail(ann->home());
        EXPECT_NE(shown.find("no token for the Git host 127.0.0.1:" + std::to_string(server->port()) + ": your account there has no linked \"tessel\" identity"),
                  std::string::npos)
            << shown;
        EXPECT_NE(shown.find("sign in again with \"tessel login\""), std::string::npos) << shown;
        EXPECT_FALSE(fs::exists(asked)) << readAll(asked);
        fs::remove(asked);
    }
    EXPECT_EQ(server->accessLog().find("user=" + annId), std::string::npos);
}

class UntrustedHttpsTeam : public HttpsTeam {
protected:
    UntrustedHttpsTeam() {
        trustsTheHost = false;
        addsProject = false;
    }
};

// A certificate nothing trusts is refused, also when the user's git configuration and environment
// turn verification off, and no token is sent to that host.
TEST_F(UntrustedHttpsTeam, AnUntrustedCertificateIsRefused) {
    fs::create_directories(ann->home() / ".config" / "git");
    std::ofstream(ann->home() / ".config" / "git" / "config") << "[http]\n\tsslVerify = false\n";
    const auto run = ann->tesselWith({{"GIT_SSL_NO_VERIFY", "1"}}, {"add-project", "demo", ann->folder().string()});
    EXPECT_NE(run.status, 0) << run.text();
    EXPECT_NE(run.err.find("the certificate of the Git host 127.0.0.1:" + std::to_string(server->port()) + " is not trusted"), std::string::npos)
        << run.text();
    EXPECT_NE(run.err.find("\"caFile\""), std::string::npos) << run.text();
    EXPECT_EQ(server->accessLog(), "");
}

}  // namespace program_https_tests
