#include <ravelin/RepoRequestService.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <fundix/BlockResultOperation.h>
#include <gtest/gtest.h>
#include <ravelin/PendingRestores.h>
#include <tesselmodel/RepoError.h>

#include "GitShim.h"
#include "HistoryFixture.h"
#include "RavelinFixture.h"
#include "RepoTestSupport.h"

namespace repo_request_service_tests {

using namespace ravelin;
using tessel::CommitLink;
using tessel::RepoError;
namespace fs = std::filesystem;

namespace {

class RecordingAnalytics final : public RV_Analytics {
public:
    void firstFetchFinished(double) override { ++firstFetches; }
    void fetchFinished(double) override { ++fetches; }
    void pushFinished(double) override { ++pushes; }
    std::atomic<int> firstFetches{0}, fetches{0}, pushes{0};
};

// Places a file by renaming it.
class RenamingFileManager final : public RV_FileManager {
public:
    fundix::ResultOperationPtr<fundix::URL> move(const fundix::URL& source, const fundix::URL& destination,
                                                 fundix::ReplacementPolicy) override {
        return fundix::BlockResultOperation<fundix::URL>::make("move", [source, destination] {
            fs::create_directories(fs::path(destination.path()).parent_path());
            fs::rename(source.path(), destination.path());
            return destination;
        });
    }
};

class TestContext final : public RavelinContext {
public:
    ~TestContext() override { temporary.removeAll(); }
    std::shared_ptr<RecordingAnalytics> recorded = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<RV_Analytics> analytics() const override { return recorded; }
    std::shared_ptr<RV_FileManager> fileManager() const override { return files; }
    std::shared_ptr<RenamingFileManager> files = std::make_shared<RenamingFileManager>();
    fundix::URL directory(const std::optional<fundix::URL>& base) override { return temporary.directory(base); }
    fundix::TemporaryDirectoryContext temporary;
};

// Records the flag each network attempt's authorisation condition was made with.
struct AuthLog {
    std::mutex mutex;
    std::vector<bool> flags;
};

// A project whose origin has master: A - B and a branch "side" from A.
struct ServiceFixture : repotest::HistoryFixture {
    std::string a, b, side;
    std::shared_ptr<TestContext> context = std::make_shared<TestContext>();
    std::shared_ptr<AuthLog> auth = std::make_shared<AuthLog>();
    std::shared_ptr<std::atomic<int>> remoteAsked = std::make_shared<std::atomic<int>>(0);
    std::filesystem::path home = folder / "repos";
    std::shared_ptr<Ravelin> manager;

    // A commit of the documents "D1.sketch" .. "D<count>.sketch" (each "doc <n>"), pushed.
    fundix::SHA pushDocuments(int count) {
        std::map<std::string, std::string> files;
        for (int i = 1; i <= count; ++i) files["D" + std::to_string(i) + ".sketch/doc.json"] = "doc " + std::to_string(i);
        const fundix::SHA revision(commit("Documents", files));
        testsupport::git(seed, "push -q --all origin");
        return revision;
    }

    ServiceFixture() {
        a = commit("A");
        b = commit("B", {{"B.txt", "B"}, {"B.sketch/doc.json", "b"}});
        git("checkout -q -b side " + a);
        side = commit("S", {{"S.sketch/doc.json", "side"}});
        git("checkout -q master");
        testsupport::git(seed, "push -q --all origin");

        Ravelin::Setup setup;
        setup.homeDir = home;
        setup.cache = std::make_shared<fundix::FolderDiskCache>(folder / "cache");
        setup.context = context;
        auto url = *fundix::URL::parse("file://" + (folder / "origin.git").string());
        setup.getRemote = [url, asked = remoteAsked](const tessel::GitProjectInfo&) {
            ++*asked;
            return fundix::ResultOperation<fundix::URL>::value(url);
        };
        setup.proxy = [](const fundix::URL&) { return fundix::ResultOperation<std::optional<tessel::Proxy>>::value(std::nullopt); };
        setup.authCondition = [log = auth](const tessel::GitProjectInfo&, bool retry) -> fundix::ConditionPtr {
            std::lock_guard lock(log->mutex);
            log->flags.push_back(retry);
            return nullptr;
        };
        manager = Ravelin::make(std::move(setup));
    }
    std::shared_ptr<RepoRequestService> service(const std::string& repo = "Design", const std::string& id = "p1") {
        return manager->repo(repotest::projectInfo(id, "remote-1", repo));
    }
};

template <class T>
fundix::OperationResult<T> run(const fundix::ResultOperationPtr<T>& op) {
    return repotest::runToEnd(op);
}

// Waits until `condition` holds (at most a minute); whether it did.
template <class F>
bool eventually(F condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

TEST(RepoRequestService, FetchBringsTheBranchesAndReportsItsDuration) {
    ServiceFixture f;
    auto service = f.service();
    auto fetched = run(service->fetch());
    ASSERT_TRUE(fetched.isSuccess()) << fetched.error()->description();
    EXPECT_EQ(f.context->recorded->firstFetches.load(), 1);
    EXPECT_EQ(f.remoteAsked->load(), 1);

    auto commits = run(service->annotate({}, CommitLink::targetCommit("master")));
    ASSERT_TRUE(commits.isSuccess()) << commits.error()->description();
    ASSERT_EQ(commits.value()->size(), 2u);
    EXPECT_EQ(commits.value()->front().hash.rawValue, f.b);

    EXPECT_TRUE(run(service->fetch()).isSuccess());
    EXPECT_EQ(f.context->recorded->fetches.load(), 1);
    EXPECT_EQ(f.context->recorded->firstFetches.load(), 1);
    EXPECT_EQ(f.remoteAsked->load(), 2);  // every fetch sets the remote from the host's URL
    std::lock_guard lock(f.auth->mutex);
    EXPECT_EQ(f.auth->flags, (std::vector<bool>{false, false}));
}

TEST(RepoRequestService, FetchOfARepositoryThatCannotBeOpenedRunsNothing) {
    ServiceFixture f;
    auto result = run(f.service("..")->fetch());
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(result.error()->is<InvalidRepoNameError>());
    EXPECT_EQ(f.remoteAsked->load(), 0);
}

TEST(RepoRequestService, HistoryRequestsReuseAnExistingRemote) {
    ServiceFixture f;
    auto service = f.service();
    // Without a remote the host is asked and the remote set; the branch is not there yet, so the
    // request policy fetches and tries again.
    auto unique = run(service->uniqueCommits(CommitLink::targetCommit("side"), CommitLink::targetCommit("master")));
    ASSERT_TRUE(unique.isSuccess()) << unique.error()->description();
    ASSERT_EQ(unique.value()->size(), 1u);
    EXPECT_EQ(unique.value()->front().hash.rawValue, f.side);
    EXPECT_EQ(f.remoteAsked->load(), 2);

    // Now the remote is reused.
    unique = run(service->uniqueCommits(CommitLink::targetCommit("master"), CommitLink::targetCommit("side")));
    ASSERT_TRUE(unique.isSuccess()) << unique.error()->description();
    EXPECT_EQ(unique.value()->size(), 1u);
    const int asked = f.remoteAsked->load();
    EXPECT_EQ(asked, 2);

    auto common = run(service->findRecentCommonRevision("master", "side", RecentCommitOptions::updatesAndMerges));
    ASSERT_TRUE(common.isSuccess()) << common.error()->description();
    EXPECT_EQ(*common.value(), RecentCommonRevisionResult::merge(fundix::SHA(f.a), fundix::SHA(f.side)));
    EXPECT_EQ(f.remoteAsked->load(), asked);

    auto latest = run(service->revision(fundix::FilePath("S.sketch"), CommitLink::targetCommit("side")));
    ASSERT_TRUE(latest.isSuccess()) << latest.error()->description();
    EXPECT_EQ(latest.value()->rawValue, f.side);
}

TEST(RepoRequestService, ARetriedFetchHoldsTheRepositoryAndCanBeStopped) {
    ServiceFixture f;
    auto service = f.service();
    ASSERT_TRUE(run(service->fetch()).isSuccess());

    // The next fetch run fails as unreachable, the one after it waits until released.
    repotest::GitShim shim("fetch", {1}, "fatal: unable to access 'file:///origin': Could not resolve host", 2);
    auto fetch = service->fetch();
    fetch->enqueue();
    ASSERT_TRUE(shim.waitUntilHeld());

    // The repeated attempt is tracked and keeps other work on the repository waiting.
    EXPECT_EQ(f.manager->trackedOperations("p1").size(), 1u);
    std::atomic<bool> otherRan{false};
    auto other = fundix::BlockResultOperation<fundix::Unit>::make("other", [&] {
        otherRan = true;
        return fundix::Unit{};
    });
    other->adding(repoMutex("p1"));
    other->enqueue();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(otherRan.load());

    f.manager->stopAll();
    ASSERT_TRUE(fetch->waitUntilFinished(std::chrono::seconds(60)));
    EXPECT_TRUE(fundix::isCancellation(*fetch->error())) << fetch->error()->description();
    ASSERT_TRUE(other->waitUntilFinished(std::chrono::seconds(60)));
    EXPECT_TRUE(otherRan.load());
    shim.release();
    std::lock_guard lock(f.auth->mutex);
    EXPECT_EQ(f.auth->flags, (std::vector<bool>{false, false, true}));
}

TEST(RepoRequestService, PutThenPushMovesTheRemoteBranch) {
    ServiceFixture f;
    auto service = f.service();
    ASSERT_TRUE(run(service->fetch()).isSuccess());

    std::vector<tessel::CommitItem> items{tessel::CommitItem::Removed{tessel::FileId("f-b"), fundix::FilePath("B.txt")}};
    auto put = run(service->put(items, "master", std::vector<fundix::SHA>{fundix::SHA(f.b)}, "Ann Lee", "ann@example.com",
                                "Remove B"));
    ASSERT_TRUE(put.isSuccess()) << put.error()->description();
    const tessel::Commit& commit = *put.value();
    EXPECT_EQ(commit.parents, std::vector<fundix::SHA>{fundix::SHA(f.b)});
    EXPECT_EQ(commit.message, "Remove B");

    auto pushed = run(service->push({tessel::RemoteRefItem::push(commit.hash, tessel::RefName::branch("master"), false)}));
    ASSERT_TRUE(pushed.isSuccess()) << pushed.error()->description();
    EXPECT_EQ(testsupport::git(f.folder / "origin.git", "rev-parse master"), commit.hash.rawValue);
    EXPECT_EQ(f.context->recorded->pushes.load(), 1);
    // A push is no tracked work, and it sets the remote from the host's URL like a fetch.
    EXPECT_TRUE(f.manager->trackedOperations("p1").empty());
    EXPECT_EQ(f.remoteAsked->load(), 2);
}

TEST(RepoRequestService, ChangeSetsAndMergeInputsComeThroughTheRequestPolicy) {
    ServiceFixture f;
    auto service = f.service();
    ASSERT_TRUE(run(service->fetch()).isSuccess());
    const tessel::FilePathFilter everything({tessel::FSOType::file}, "(.*)");

    auto changes = run(service->getChangeSet(std::nullopt, fundix::SHA(f.b), everything, std::nullopt));
    ASSERT_TRUE(changes.isSuccess()) << changes.error()->description();
    EXPECT_EQ(changes.value()->size(), 2u);
    auto limited = run(service->getChangeSet(std::nullopt, fundix::SHA(f.b), everything, std::nullopt, 1));
    ASSERT_TRUE(limited.isSuccess());
    EXPECT_EQ(limited.value()->size(), 1u);

    auto merge = run(service->mergeChangeSet("side", "master", "master", tessel::BranchId("b-1"), everything, {}));
    ASSERT_TRUE(merge.isSuccess()) << merge.error()->description();
    // A branch that was never fetched is looked for again after a fetch, then reported.
    auto missing = run(service->mergeChangeSet("gone", "master", "master", tessel::BranchId("b-1"), everything, {}));
    ASSERT_FALSE(missing.isSuccess());
    EXPECT_EQ(*missing.error(), fundix::Error(RepoError::branchNotFound("gone")));
}

TEST(RepoRequestService, ACorruptedRepositoryIsRecreatedAndFetchedBeforeTheNextAttempt) {
    ServiceFixture f;
    auto service = f.service();
    ASSERT_TRUE(run(service->fetch()).isSuccess());
    const fs::path marker = f.home / "Design" / "left-behind.txt";

    // Fails as corrupted once, leaving a file in the working folder; the next attempt reports whether
    // it found a fresh repository with the remote's branches.
    class Probe final : public ReplicatableRepoOperation<Probe, bool> {
    public:
        Probe(GetRepo getRepo, fs::path marker)
            : ReplicatableRepoOperation(std::move(getRepo), "p1", tessel::DisplayId::operation("probe"), true),
              marker_(std::move(marker)) {}

    protected:
        bool executeSync() override {
            auto repo = getRepo();
            if (!fs::exists(marker_) && attempts_->fetch_add(1) == 0) {
                std::ofstream(marker_) << "x";
                throw RepoError(RepoError::Names::repoCorrupted);
            }
            git_reference* ref = nullptr;
            bool fetched = git_reference_lookup(&ref, repo.get(), "refs/remotes/origin-git/master") == 0;
            git_reference_free(ref);
            return fetched && !fs::exists(marker_);
        }

    private:
        fs::path marker_;
        std::shared_ptr<std::atomic<int>> attempts_ = std::make_shared<std::atomic<int>>(0);
    };
    auto result = run<bool>(service->requestRetryPolicy<bool>(std::make_shared<Probe>(service->makeGetRepo(), marker)));
    ASSERT_TRUE(result.isSuccess()) << result.error()->description();
    EXPECT_TRUE(*result.value());
    EXPECT_EQ(f.remoteAsked->load(), 2);
}

TEST(RepoRequestService, FileCopiesComeFromTheCacheOnceRestored) {
    ServiceFixture f;
    auto service = f.service();
    ASSERT_TRUE(run(service->fetch()).isSuccess());
    repotest::GitShim shim("restore", {}, "");
    const fundix::FilePath document("S.sketch");

    // Two requests for one entry: the second waits for the first and finds its copy.
    auto first = service->getFile(document, CommitLink::sha(fundix::SHA(f.side)));
    auto second = service->getFile(document, CommitLink::sha(fundix::SHA(f.side)));
    first->enqueue();
    second->enqueue();
    auto one = repotest::runToEnd(first);
    auto two = repotest::runToEnd(second);
    ASSERT_TRUE(one.isSuccess()) << one.error()->description();
    ASSERT_TRUE(two.isSuccess()) << two.error()->description();
    EXPECT_EQ(*one.value(), *two.value());
    EXPECT_EQ(shim.runsOf("restore"), 1);
    std::ifstream copy(fs::path(one.value()->path()) / "doc.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "side");

    // By branch the cache is not asked; the copy is stored under the head's revision of the path.
    auto byBranch = run(service->getFile(fundix::FilePath("B.sketch"), CommitLink::targetCommit("master")));
    ASSERT_TRUE(byBranch.isSuccess()) << byBranch.error()->description();
    EXPECT_EQ(shim.runsOf("restore"), 2);
    auto bySha = run(service->getFile(fundix::FilePath("B.sketch"), CommitLink::sha(fundix::SHA(f.b))));
    ASSERT_TRUE(bySha.isSuccess());
    EXPECT_EQ(shim.runsOf("restore"), 2);

    // Another local project of the same remote project shares the entries.
    auto other = f.service("Other", "p2");
    auto shared = run(other->getFile(document, CommitLink::sha(fundix::SHA(f.side))));
    ASSERT_TRUE(shared.isSuccess());
    EXPECT_EQ(*shared.value(), *one.value());
    EXPECT_EQ(shim.runsOf("restore"), 2);
}

// Retrievals waiting for the repository at one revision: the first of them to run restores the
// others' paths with its own in one git run, and each version of that run goes from its folder
// straight into the cache (never placed in the working folder and copied from there). A path the
// revision lacks is no part of it and fails alone; when the shared run fails, its first retrieval
// restores alone and the next one takes the rest. A version restored alone is placed in the working
// folder: the first request's (it runs while the others are made) and that first retrieval's.
TEST(RepoRequestService, RetrievalsWaitingAtOneRevisionShareOneRestore) {
    struct Case {
        const char* name;
        std::vector<int> failingRestores;
        int restores;
        std::size_t placed;
    };
    for (const Case& c : {Case{"the shared run succeeds", {}, 2, 1}, Case{"the shared run fails", {2}, 4, 2}}) {
        SCOPED_TRACE(c.name);
        ServiceFixture f;
        const fundix::SHA revision = f.pushDocuments(5);
        auto service = f.service();
        ASSERT_TRUE(run(service->fetch()).isSuccess());
        // The first restore is held until the others wait for the repository.
        repotest::GitShim shim("restore", c.failingRestores, "fatal: refused", 1);
        std::vector<std::pair<std::string, fundix::ResultOperationPtr<fundix::URL>>> requests;
        for (const std::string name : {"D1", "D2", "D3", "D4", "D5", "Missing"})
            requests.emplace_back(name, service->getFile(fundix::FilePath(name + ".sketch"), CommitLink::sha(revision)));
        requests.front().second->enqueue();
        ASSERT_TRUE(shim.waitUntilHeld());
        for (std::size_t i = 1; i < requests.size(); ++i) requests[i].second->enqueue();
        EXPECT_TRUE(eventually([&] { return PendingRestores::shared().waiting() == requests.size(); }));
        shim.release();
        for (const auto& [name, request] : requests) {
            SCOPED_TRACE(name);
            auto result = repotest::runToEnd(request);
            if (name == "Missing") {
                ASSERT_TRUE(result.error());
                bool notFound = false;
                for (const auto& error : result.error()->summarized())
                    if (const auto* repo = error.as<RepoError>()) notFound = repo->name() == RepoError::Names::fileNotFound;
                EXPECT_TRUE(notFound) << result.error()->description();
                continue;
            }
            ASSERT_TRUE(result.isSuccess()) << result.error()->description();
            std::ifstream copy(fs::path(result.value()->path()) / "doc.json");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "doc " + name.substr(1));
        }
        EXPECT_EQ(shim.runsOf("restore"), c.restores);
        std::set<std::string> placed;
        for (const std::string name : {"D1", "D2", "D3", "D4", "D5"})
            if (fs::exists(fs::path(service->ravelin->homeDir) / service->repoName() / (name + ".sketch"))) placed.insert(name);
        EXPECT_EQ(placed.size(), c.placed);
        EXPECT_TRUE(placed.contains("D1"));
        // The entries and the folders of the shared runs go with their last retrieval (the thread that
        // ran an operation may be the last to let go of it).
        requests.clear();
        EXPECT_TRUE(eventually([] { return PendingRestores::shared().waiting() == 0; }));
        const auto restores = fs::path(service->ravelin->homeDir) / service->repoName() / ".git" / "tessel-restores";
        EXPECT_TRUE(eventually([&] { return !fs::exists(restores) || fs::is_empty(restores); }));
    }
}

// A retrieval whose version another's git run restored only hands it over to the cache, which
// needs no turn of the repository: those retrievals finish while another operation, queued ahead of
// them, holds the repository.
TEST(RepoRequestService, RetrievalsRestoredByAnotherRunFinishWithoutWaitingForTheRepository) {
    ServiceFixture f;
    const fundix::SHA revision = f.pushDocuments(4);
    auto service = f.service();
    ASSERT_TRUE(run(service->fetch()).isSuccess());
    repotest::GitShim shim("restore", {}, "", 1);
    std::vector<fundix::ResultOperationPtr<fundix::URL>> requests;
    for (int i = 1; i <= 4; ++i)
        requests.push_back(service->getFile(fundix::FilePath("D" + std::to_string(i) + ".sketch"), CommitLink::sha(revision)));
    // The first request restores alone (held); the second, waiting, will restore the last two with
    // its own, which wait behind the holder.
    requests[0]->enqueue();
    ASSERT_TRUE(shim.waitUntilHeld());
    requests[1]->enqueue();
    EXPECT_TRUE(eventually([&] { return PendingRestores::shared().waiting() == 2; }));
    std::atomic<bool> holding{false}, letGo{false};
    auto holder = fundix::BlockResultOperation<int>::make("holder", [&] {
        holding = true;
        while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 1;
    });
    holder->adding(repoMutex("p1"));
    holder->enqueue();
    for (std::size_t i = 2; i < requests.size(); ++i) requests[i]->enqueue();
    EXPECT_TRUE(eventually([&] { return PendingRestores::shared().waiting() == requests.size(); }));
    shim.release();
    EXPECT_TRUE(eventually([&] { return holding.load(); }));
    for (std::size_t i = 2; i < requests.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_TRUE(requests[i]->waitUntilFinished(std::chrono::seconds(10)));
        if (!requests[i]->isFinished()) continue;
        auto result = repotest::runToEnd(requests[i]);
        ASSERT_TRUE(result.isSuccess()) << result.error()->description();
        std::ifstream copy(fs::path(result.value()->path()) / "doc.json");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "doc " + std::to_string(i + 1));
    }
    letGo = true;
    EXPECT_TRUE(holder->waitUntilFinished(std::chrono::seconds(20)) && holder->succeeded());
    for (const auto& request : requests) EXPECT_TRUE(run(request).isSuccess());
    EXPECT_EQ(shim.runsOf("restore"), 2);
}

TEST(RepoRequestService, ADocumentArchiveIsZippedAndPlacedAtItsDestination) {
    ServiceFixture f;
    auto service = f.service();
    ASSERT_TRUE(run(service->fetch()).isSuccess());
    int asked = 0;
    const auto destination = fundix::URL::fileURL((f.folder / "out" / "Side.sketch").string());
    auto placed = run(service->getSketchArchive(fundix::FilePath("S.sketch"), CommitLink::targetCommit("side"),
                                                [&] {
                                                    ++asked;
                                                    return destination;
                                                },
                                                fundix::ReplacementPolicy::always()));
    ASSERT_TRUE(placed.isSuccess()) << placed.error()->description();
    EXPECT_EQ(*placed.value(), destination);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(fs::is_regular_file(f.folder / "out" / "Side.sketch"));
}

// A document the revision does not hold fails as the repository's own "file not found", the one error
// by which a download finds that its origin lost the file, before any git run: git's refusal of the
// path would arrive as its shell failure, and the download would fail for good instead.
TEST(RepoRequestService, ADocumentTheRevisionLacksIsFileNotFoundBeforeAnyGitRun) {
    ServiceFixture f;
    auto service = f.service();
    ASSERT_TRUE(run(service->fetch()).isSuccess());
    repotest::GitShim shim("restore", {}, "");
    const fundix::FilePath document("B.sketch");  // added after `a`
    auto placed = run(service->getSketchArchive(document, CommitLink::sha(fundix::SHA(f.a)),
                                                [&] { return fundix::URL::fileURL((f.folder / "out" / "B.sketch").string()); },
                                                fundix::ReplacementPolicy::always()));
    ASSERT_FALSE(placed.isSuccess());
    const auto errors = placed.error()->summarized();
    ASSERT_EQ(errors.size(), 1u) << placed.error()->description();
    ASSERT_TRUE(errors[0].as<RepoError>()) << errors[0].description();
    EXPECT_EQ(*errors[0].as<RepoError>(), RepoError::fileNotFound(document, fundix::SHA(f.a)));
    EXPECT_EQ(shim.runsOf("restore"), 0);
    EXPECT_FALSE(fs::exists(f.folder / "out" / "B.sketch"));
}

// A document committed as one file (an archive added with plain git) is placed as it stands; packing
// it as a folder gave an empty document. A link at the document's path is never followed.
TEST(RepoRequestService, ADocumentCommittedAsAFileIsPlacedAsItStands) {
    ServiceFixture f;
    f.git("checkout -q -b files " + f.a);
    static constexpr char bytes[] = "PK\x03\x04 archive bytes\0 and more";  // a NUL inside: the length is the array's
    const std::string archive(bytes, sizeof bytes - 1);
    const std::string withFile = f.commit("F", {{"F.sketch", archive}});
    fs::create_symlink(f.folder / "secret.txt", f.seed / "L.sketch");
    std::ofstream(f.folder / "secret.txt") << "outside";
    f.git("add -A");
    f.git("commit -q -m L");
    const std::string withLink = testsupport::git(f.seed, "rev-parse HEAD");
    testsupport::git(f.seed, "push -q --all origin");
    auto service = f.service();
    ASSERT_TRUE(run(service->fetch()).isSuccess());
    auto place = [&](const std::string& document, const std::string& revision) {
        const auto destination = fundix::URL::fileURL((f.folder / "out" / document).string());
        return run(service->getSketchArchive(fundix::FilePath(document), CommitLink::sha(fundix::SHA(revision)),
                                             [destination] { return destination; }, fundix::ReplacementPolicy::always()));
    };
    auto placed = place("F.sketch", withFile);
    ASSERT_TRUE(placed.isSuccess()) << placed.error()->description();
    std::ifstream copy(f.folder / "out" / "F.sketch", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), archive);

    auto linked = place("L.sketch", withLink);
    if (linked.isSuccess()) {
        std::ifstream out(f.folder / "out" / "L.sketch", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}).find("outside"), std::string::npos);
    }
}

TEST(RepoRequestService, TheCommonRevisionSearchIsNotRetried) {
    ServiceFixture f;
    // No branch has been fetched: unlike the retried requests, no fetch repairs this.
    auto common = run(f.service()->findRecentCommonRevision("master", "side", RecentCommitOptions::updatesOnly));
    ASSERT_FALSE(common.isSuccess());
    EXPECT_EQ(*common.error(), fundix::Error(RepoError::branchNotFound("master")));
    EXPECT_EQ(f.remoteAsked->load(), 1);  // the remote step alone
    EXPECT_EQ(f.context->recorded->firstFetches.load(), 0);
}

}  // namespace repo_request_service_tests
