// The web service's stand-in driven through the real client over HTTPS: sign-in, refresh, projects,
// documents of a bare repository made with stock git, refused tokens and paths, a restart over the
// same data folder, and the program as scripts run it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fundix/Coding.h>
#include <tesselmodel/APIResponseError.h>
#include <tesselmodel/Commit.h>
#include <tesselmodel/CommitItem.h>
#include <tesselmodel/RemoteProject.h>

#include <fixtures/DocumentFile.h>
#include <fixtures/TestingPrograms.h>
#include <webservice/DataFolder.h>
#include <webservice/WebService.h>

#include "GitSandbox.h"
#include "SignInSupport.h"

extern char** environ;

namespace web_service_tests {

using namespace tesselapi;
using apitest::runToEnd;
using fundix::Json;
using tessel::APIResponseError;
using tessel::Token;

// The entries of the document that is committed as a folder. The download test compares the packed
// archive with exactly this map, so any additional file in the archive makes it fail.
const fixtures::Entries homeEntries = {
    {"document.json", R"({"id":"D1","class":"document","pages":["P1"]})"},
    {"meta.json", R"({"app":"fake","version":140})"},
    {"pages/P1.json", R"({"id":"P1","name":"Page","class":"page","children":[]})"},
};
const fixtures::Entries plainEntries = {{"document.json", R"({"id":"D2","class":"document","pages":[]})"}};

// Gives null when the operation has no error of this type, so the tests assert that the result
// isn't null before they dereference it.
const APIResponseError* responseError(const fundix::ResultOperationBase& op) { return apitest::errorAs<APIResponseError>(op); }

// A data folder with two users and two projects over one bare repository whose main branch holds a
// document kept as its folder of entries and one added as an archive file.
class WebServiceStandIn : public signin_support::KeychainTest {
protected:
    void SetUp() override {
        KeychainTest::SetUp();
        // The base set-up may skip the test, but that only returns from the base method; without
        // this check the repository would be made anyway.
        if (IsSkipped()) return;
        testsupport::makeBareRepo(repository);
        testsupport::cloneRepo(repository, work);
        std::map<std::string, std::string> files;
        // Designs/Home screen.sketch is a directory here, with one file for each entry. The space
        // in its name also takes the path through URL encoding.
        for (const auto& [name, bytes] : homeEntries) files["Designs/Home screen.sketch/" + name] = bytes;
        // Committed with the document although it is no part of it, so that a download can show
        // that it is left out.
        files["Designs/Home screen.sketch/.DS_Store"] = "left behind";
        // Written into the working copy before the commit, so that head covers both forms of
        // document.
        fixtures::writeArchive(work / "Plain.sketch", plainEntries);
        head = testsupport::commitFiles(work, files, "Two documents");
        // The projects point at the bare repository, not at the working copy, so the commit has to
        // be pushed before the service can serve it.
        testsupport::git(work, "push -q origin HEAD");
        webservice::addUser(data, {"ada@example.com", "ada-secret", "Ada", "ada"});
        webservice::addUser(data, {"bob@example.com", "bob-secret", "Bob", "bob"});
        // Members can be given by user id, as here, or by e-mail address, as for the second
        // project. Both projects share one repository, so only membership separates what the two
        // users may see.
        webservice::addProject(data, {"p1", "Shop", repository.string(), {"ada"}, std::nullopt});
        webservice::addProject(data, {"p2", "Bank", repository.string(), {"bob@example.com"}, std::nullopt});
    }

    // The base URL and the authority file belong to this one service instance, so a client has to
    // be made anew after a restart.
    std::shared_ptr<API> clientOf(const webservice::WebService& service) {
        return apitest::makeAPI(service.baseURL(), [&](APISettings& s) {
            s.clientSecret = "stand-in-client-secret";
            s.session.caBundle = service.caFile().string();
            s.tokenCondition = nullptr;  // the client's own validation and refresh
        });
    }
    // Signs Ada in and makes her the client's user.
    void signIn(const std::shared_ptr<API>& api) {
        // A failed assertion here only leaves this helper, and the calling test goes on without a
        // current user.
        auto op = runToEnd(api->authenticate("ada@example.com", "ada-secret"));
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        // Later calls find their stored tokens by this user id, which comes from the sign-in
        // answer.
        api->setCurrentUserId(op->valuePtr()->value("id", ""));
    }
    // Returns an empty string when the project can't be loaded. gtest's fatal assertions need a
    // function that returns void, so the failure shows up in the caller's checks instead.
    std::string mainBranchId(const std::shared_ptr<API>& api) {
        auto project = runToEnd(api->loadProject("p1"));
        return project->succeeded() ? (*project->valuePtr())["mainBranch"].value("id", "") : "";
    }

    // Has to stay ahead of the paths below, since members are initialised in the order of their
    // declaration and those paths are built from it.
    testsupport::TempFolder folder{"web-service"};
    std::filesystem::path data = folder / "data";
    std::filesystem::path repository = folder / "shop.git";
    std::filesystem::path work = folder / "shop";
    std::string head;
};

TEST_F(WebServiceStandIn, SignsInListsTheUsersProjectsAndRefreshesARefusedToken) {
    webservice::WebService service({data});
    auto api = clientOf(service);

    auto wrong = runToEnd(api->authenticate("ada@example.com", "guess"));
    ASSERT_NE(responseError(*wrong), nullptr);
    EXPECT_EQ(*responseError(*wrong), APIResponseError::invalidPassword());
    signIn(api);
    EXPECT_EQ(api->currentUserId(), "ada");

    // Only her project, in a form the remote-project record reads.
    auto projects = runToEnd(api->loadProjects());
    ASSERT_TRUE(projects->succeeded()) << projects->error()->description();
    // Two projects exist and the signed-in user is a member of one, so a count of 2 would mean
    // that the list isn't filtered by membership.
    ASSERT_EQ(projects->valuePtr()->size(), 1u);
    auto project = fundix::fromJson<tessel::_RemoteProject>(projects->valuePtr()->front());
    EXPECT_EQ(project.id.rawValue, "p1");
    EXPECT_EQ(project.httpUrl, fundix::URL::fileURL(repository.string()));
    ASSERT_TRUE(project.mainBranch);
    EXPECT_EQ(project.mainBranch->name, "master");
    auto other = runToEnd(api->loadProject("p2"));
    ASSERT_NE(responseError(*other), nullptr);
    // Another member's project is answered like one that doesn't exist, so the status doesn't
    // reveal that p2 is there.
    EXPECT_EQ(responseError(*other)->status(), 404);
    // The token is passed in directly instead of being looked up for the current user, which lets
    // the test send one that the service did not issue.
    auto forged = runToEnd(api->account(Token("forged", std::nullopt), API::accountScope()));
    ASSERT_NE(responseError(*forged), nullptr);
    EXPECT_EQ(*responseError(*forged), APIResponseError::unauthorized());

    // The service ends the access token early: the client is refused once, refreshes and repeats.
    const auto access = api->read(TokenType::token(), "ada");
    // Both tokens are kept from before the expiry: the access token to show that it was replaced,
    // the refresh token to be sent a second time after the client has used it.
    const auto refresh = api->read(TokenType::refreshToken(), "ada");
    ASSERT_TRUE(access && refresh);
    service.expireAccessTokens();
    auto again = runToEnd(api->loadProjects());
    ASSERT_TRUE(again->succeeded()) << again->error()->description();
    // The call above could also succeed if the expiry had no effect; the changed token proves that
    // a refresh took place.
    EXPECT_NE(api->read(TokenType::token(), "ada"), access);
    // The refresh token served once.
    auto replayed = runToEnd(api->authenticate(AuthSource::refreshToken(refresh->token())));
    ASSERT_NE(responseError(*replayed), nullptr);
    EXPECT_EQ(*responseError(*replayed), APIResponseError::invalidRefreshToken());
}

TEST_F(WebServiceStandIn, DownloadsADocumentAtARevisionThroughAOneTimeToken) {
    webservice::WebService service({data});
    auto api = clientOf(service);
    signIn(api);

    // A document kept as its entries comes packed as an archive, without what a file system left behind.
    auto packed = runToEnd(api->download("Designs/Home screen.sketch", fundix::SHA(head), "p1"));
    ASSERT_TRUE(packed->succeeded()) << packed->error()->description();
    // Compared by entries, because the service packs this archive itself and its bytes need not
    // match those of another writer.
    EXPECT_EQ(fixtures::readArchive(packed->valuePtr()->path()), homeEntries);
    // The downloaded file stays on disk after the operation, so the test removes it.
    std::filesystem::remove(packed->valuePtr()->path());
    // One added as an archive file comes as it stands.
    auto plain = runToEnd(api->download("Plain.sketch", fundix::SHA(head), "p1"));
    ASSERT_TRUE(plain->succeeded()) << plain->error()->description();
    // This document was committed as an archive, so here the bytes themselves must match the
    // committed file.
    EXPECT_EQ(testsupport::readFile(plain->valuePtr()->path()), testsupport::readFile(work / "Plain.sketch"));
    std::filesystem::remove(plain->valuePtr()->path());

    struct Refused {
        std::string path;
        std::string project;
        int status;
    };
    // Paths that are absolute, climb out of the repository or reach into .git get 400; well-formed
    // requests that find nothing for this user get 404. "Designs/../../outside.sketch" goes one
    // level down and two up, so it ends above the root although it starts with an existing folder.
    const Refused refused[] = {
        {"../outside.sketch", "p1", 400},
        {"/etc/passwd", "p1", 400},
        {"Designs/../../outside.sketch", "p1", 400},
        {".git/config", "p1", 400},
        {"Missing.sketch", "p1", 404},
        {"Plain.sketch", "p2", 404},  // another user's project
        {"Plain.sketch", "..", 404},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.path + " in " + r.project);
        // The revision is a good one in each case, so the refusal comes from the path or the
        // project.
        auto op = runToEnd(api->download(r.path, fundix::SHA(head), r.project));
        ASSERT_NE(responseError(*op), nullptr);
        EXPECT_EQ(responseError(*op)->status(), r.status);
    }

    // A web token serves one download.
    auto token = runToEnd(api->auths());
    ASSERT_TRUE(token->succeeded());
    // Builds a new request object on each call but with the same token, so the second run differs
    // from the first only in that the token has been used.
    auto request = [&] {
        const std::string secret = pathSegment(*token->valuePtr());
        auto made = std::make_shared<DownloadRequest>(RequestArguments{
            .endpoint = "/download/" + secret + "/sketch/p1/" + head + "/" + pathSegment("Plain.sketch"),
            .method = APIMethod::get, .parameters = Json{{"status", "true"}}, .payload = std::nullopt});
        made->markSecretPathSegment(secret);
        return made;
    };
    auto first = runToEnd(api->runRequest(request()));
    ASSERT_TRUE(first->succeeded());
    std::filesystem::remove(first->valuePtr()->path());
    auto second = runToEnd(api->runRequest(request()));
    ASSERT_NE(responseError(*second), nullptr);
    // A spent token is refused with 403, not with the 404 of a document that isn't found; the path
    // and revision are the ones that just worked.
    EXPECT_EQ(responseError(*second)->status(), 403);
}

TEST_F(WebServiceStandIn, ARestartedServiceAnswersWithWhatWasWritten) {
    // Forty hexadecimal digits, the length of a SHA-1 commit id. No such commit is made here, and
    // the diff summary is accepted for it all the same.
    const std::string older(40, 'a');
    // Both ids are declared outside the block because they have to outlive the first service and
    // be looked up in the second.
    std::string featureId;
    std::string draftId;
    {
        // The block ends this service before another one opens the same data folder, so what the
        // second one knows has to come from disk.
        webservice::WebService service({data});
        auto api = clientOf(service);
        signIn(api);
        const std::string parent = mainBranchId(api);
        auto made = runToEnd(api->create(Json{{"name", "feature/login"}, {"displayName", "Login"}}, parent, "p1"));
        ASSERT_TRUE(made->succeeded()) << made->error()->description();
        featureId = *made->valuePtr();
        auto twice = runToEnd(api->create(Json{{"name", "feature/login"}}, parent, "p1"));
        ASSERT_NE(responseError(*twice), nullptr);
        // The branch name is already taken in this project, so the service reports a conflict
        // instead of making a second branch or returning the first one's id.
        EXPECT_EQ(responseError(*twice)->status(), 409);
        Json changes = Json::array({Json{{"path", "Plain.sketch"}, {"status", "A"}}});
        // The older revision comes before the newer one here, while loadDiff further down takes
        // the newer one first.
        auto uploaded = runToEnd(api->uploadDiffSummary(JSONArray{changes[0]}, fundix::SHA(older), fundix::SHA(head), "master", "p1", "t"));
        ASSERT_TRUE(uploaded->succeeded()) << uploaded->error()->description();
        tessel::Commit commit;
        commit.hash = fundix::SHA(head);
        commit.message = "Two documents";
        auto draft = runToEnd(api->createDraft(commit, {}, {}, std::nullopt, parent, "p1"));
        ASSERT_TRUE(draft->succeeded()) << draft->error()->description();
        draftId = *draft->valuePtr();
    }

    // Another port and certificate; the stored tokens still serve.
    webservice::WebService service({data});
    auto api = clientOf(service);
    // No sign-in this time: setting the user id is enough for the client to find the tokens stored
    // by the first client, and the restarted service has to recognise them.
    api->setCurrentUserId("ada");
    auto branches = runToEnd(api->branches("p1"));
    ASSERT_TRUE(branches->succeeded()) << branches->error()->description();
    // Looks the branch up by the id returned before the restart, so the order of the list doesn't
    // matter.
    auto feature = std::find_if(branches->valuePtr()->begin(), branches->valuePtr()->end(),
                                [&](const Json& b) { return b.value("id", "") == featureId; });
    ASSERT_NE(feature, branches->valuePtr()->end());
    EXPECT_EQ(feature->value("name", ""), "feature/login");
    EXPECT_EQ(feature->value("displayName", ""), "Login");
    // The parent was stored as the main branch's id from the first run, so this also shows that
    // the id is the same after a restart.
    EXPECT_EQ(feature->value("parent", ""), mainBranchId(api));
    auto diff = runToEnd(api->loadDiff(fundix::SHA(head), fundix::SHA(older), "p1"));
    ASSERT_TRUE(diff->succeeded()) << diff->error()->description();
    EXPECT_EQ((*diff->valuePtr())["changes"][0].value("path", ""), "Plain.sketch");
    // The draft was made through the first service; completing it here shows that drafts are kept
    // too. An unknown id has to fail, or this success would prove little.
    EXPECT_TRUE(runToEnd(api->complete(draftId, mainBranchId(api), "p1"))->succeeded());
    auto unknown = runToEnd(api->complete("draft-unknown", mainBranchId(api), "p1"));
    ASSERT_NE(responseError(*unknown), nullptr);
    EXPECT_EQ(responseError(*unknown)->status(), 404);
}

// The program started as a script starts it, reading the line that gives its address.
class Program {
public:
    // The first argument is the path of the program, used as it stands without a search in PATH.
    // Standard output goes to a pipe for firstLine(), and standard error to the given file, which
    // is emptied first and can be read after the program has ended.
    Program(const std::vector<std::string>& arguments, const std::filesystem::path& errors) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char*> argv;
        // posix_spawn takes pointers to non-const characters. They point into the caller's
        // strings, which live until the call returns.
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int started = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
        if (started != 0) throw std::runtime_error("cannot start " + arguments[0]);
    }
    ~Program() {
        // Ends a program that is still running, for example when a failed assertion leaves the
        // test early. After stop() the pid is -1 and there is nothing left to kill.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    // The first line on standard output (bounded wait).
    std::string firstLine() {
        std::string line;
        char c;
        // Bytes are read one at a time so that nothing after the line break is consumed. The 30
        // seconds apply to the wait for each byte, not to the whole line; on a timeout or end of
        // file the part read so far is returned, which may be empty.
        pollfd p{out_, POLLIN, 0};
        while (::poll(&p, 1, 30'000) > 0 && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Sends the signal and returns the exit status (-1 when it did not exit normally).
    int stop(int signal) {
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The process has been reaped and its pid may be given to another one, so the destructor
        // must not signal it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST_F(WebServiceStandIn, TheProgramServesUntilTerminatedAndLogsNoSecret) {
    const auto program = (fixtures::testingBin() / "tessel-web-service").string();
    const auto errors = folder / "service.log";
    const auto ca = folder / "trust" / "ca.pem";
    // Port 0 lets the system choose a free port, so parallel runs don't collide. The real port is
    // known only from the line the program prints and from the URL file.
    Program running({program, "serve", "--data", data.string(), "--port", "0", "--ca-file", ca.string(), "--url-file",
                     (folder / "url").string()},
                    errors);
    // Waiting for this line also orders the test: the URL file and the authority file are read
    // only after the program has announced its address.
    const std::string line = running.firstLine();
    ASSERT_TRUE(line.starts_with("listening on https://127.0.0.1:")) << line;
    // Cuts off the 13 characters of "listening on " and leaves the base URL, which the URL file
    // must repeat with a line break after it.
    const std::string base = line.substr(std::string("listening on ").size());
    EXPECT_EQ(testsupport::readFile(folder / "url"), base + "\n");

    auto api = apitest::makeAPI(base, [&](APISettings& s) {
        s.session.caBundle = ca.string();
        s.tokenCondition = nullptr;
    });
    signIn(api);
    auto document = runToEnd(api->download("Plain.sketch", fundix::SHA(head), "p1"));
    ASSERT_TRUE(document->succeeded()) << document->error()->description();
    std::filesystem::remove(document->valuePtr()->path());
    // Without the authority the service's certificate is not trusted.
    auto untrusting = apitest::makeAPI(base);
    auto refused = runToEnd(untrusting->config());
    ASSERT_NE(apitest::errorAs<TransferError>(*refused), nullptr);
    // The failure must be one of TLS: a service that can't be reached would also give a transfer
    // error.
    EXPECT_TRUE(apitest::errorAs<TransferError>(*refused)->isTLSFailure());

    // The program has to handle SIGTERM and exit normally with 0; death by the signal would give
    // -1. It is stopped before the log is read, so the log is complete by then.
    EXPECT_EQ(running.stop(SIGTERM), 0);
    const std::string log = testsupport::readFile(errors);
    EXPECT_NE(log.find("POST /api/oauth/token 200\n"), std::string::npos) << log;
    // The one-time token is part of the download path, so the log has to replace that segment
    // while it keeps the rest of the line.
    EXPECT_NE(log.find("GET /download/<redacted>/sketch/p1/" + head + "/Plain.sketch 200\n"), std::string::npos) << log;
    // Covers the password and both tokens that the client holds after signing in.
    for (const std::string& secret : {std::string("ada-secret"), api->read(TokenType::token(), "ada")->token(),
                                      api->read(TokenType::refreshToken(), "ada")->token()})
        EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST(WebServiceDataFolder, RefusesWhatWouldBreakTheFolder) {
    testsupport::TempFolder folder{"web-service-data"};
    const auto data = folder / "data";
    const auto repository = folder / "bare.git";
    testsupport::makeBareRepo(repository);
    // This user has to exist first: one case takes the same e-mail address again, and two of the
    // project cases name the user as a valid member.
    webservice::addUser(data, {"ada@example.com", "pw", std::nullopt, "ada"});
    struct Case {
        const char* name;
        std::function<void()> attempt;
    };
    // Each case breaks one thing and keeps the other values valid, so the refusal can be traced to
    // that one. The first differs from the stored address only in upper and lower case, which must
    // still count as taken. The calls are wrapped in lambdas so that they run inside the loop,
    // under the trace that names the case.
    const Case cases[] = {
        {"taken e-mail", [&] { webservice::addUser(data, {"ADA@example.com", "pw", std::nullopt, std::nullopt}); }},
        {"identifier that is a path", [&] { webservice::addUser(data, {"eve@example.com", "pw", std::nullopt, "../eve"}); }},
        {"empty password", [&] { webservice::addUser(data, {"eve@example.com", "", std::nullopt, std::nullopt}); }},
        {"project identifier that is a path", [&] { webservice::addProject(data, {"..", "X", repository.string(), {"ada"}, std::nullopt}); }},
        {"no bare repository", [&] { webservice::addProject(data, {"p", "X", (folder / "none").string(), {"ada"}, std::nullopt}); }},
        {"unknown member", [&] { webservice::addProject(data, {"p", "X", repository.string(), {"nobody"}, std::nullopt}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.attempt(), webservice::DataFolderError);
    }
    // The password is kept only as a salted digest.
    EXPECT_EQ(testsupport::readFile(data / "users.json").find("\"pw\""), std::string::npos);
}

}  // namespace web_service_tests
