// Revisions read from a real repository made with stock git, through the repository service.

#include <gtest/gtest.h>

#include <fixtures/DocumentFile.h>
#include <fundix/BlockResultOperation.h>
#include <marbrel/DiffManager/DiffManager.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>
#include <tesselmodel/BundleId.h>
#include <tesselmodel/DiffError.h>

#include "../support/GitSandbox.h"
#include "MarbrelTestSupport.h"

namespace diff_manager_repository_tests {

using namespace marbreltest;

// The repository service asks its context for analytics. This one satisfies the interface and
// drops the events.
class NoAnalytics final : public ravelin::RV_Analytics {
public:
    void firstFetchFinished(double) override {}
    void fetchFinished(double) override {}
    void pushFinished(double) override {}
};

// Moves files for the repository service by a plain rename. The replacement policy is not used.
class RenamingFileManager final : public ravelin::RV_FileManager {
public:
    fundix::ResultOperationPtr<fundix::URL> move(const fundix::URL& source, const fundix::URL& destination,
                                                 fundix::ReplacementPolicy) override {
        // The URLs are captured by value because the block can run after move() has returned, when
        // the caller's references may be gone.
        return fundix::BlockResultOperation<fundix::URL>::make("move", [source, destination] {
            // A rename does not create folders, so it would fail if the parent of the destination
            // were absent.
            fs::create_directories(fs::path(destination.path()).parent_path());
            // A rename works only within one file system. Here the service's folders all lie under
            // the fixture's temporary folder.
            fs::rename(source.path(), destination.path());
            return destination;
        });
    }
};

// Supplies what the repository service needs from its host. The helpers keep no state, so a new
// one per call is enough, and working folders come from one temporary directory context on the
// given root.
class RepoHostContext final : public ravelin::RavelinContext {
public:
    explicit RepoHostContext(const fs::path& root) : temporary(root) {}
    std::shared_ptr<ravelin::RV_Analytics> analytics() const override { return std::make_shared<NoAnalytics>(); }
    std::shared_ptr<ravelin::RV_FileManager> fileManager() const override { return std::make_shared<RenamingFileManager>(); }
    fundix::URL directory(const std::optional<fundix::URL>& base) override { return temporary.directory(base); }
    fundix::TemporaryDirectoryContext temporary;
};

// A project whose origin holds one commit with a document folder "Doc.sketch".
struct Fixture {
    // Declared first and so destroyed last: the other members refer to paths inside it.
    testsupport::TempFolder folder{"diffrepo"};
    fs::path record = folder / "difftool.jsonl";
    std::shared_ptr<TestContext> context = std::make_shared<TestContext>(folder / "host");
    // Every run of the context is recorded (a switch beside its link, not in the environment).
    bool recording = (context->setToolSwitches({{"RECORD", record.string()}}), true);
    tessel::GitProjectInfo info{"project-1", "remote-1", "Design", tessel::VCSProvider::github};
    std::string commit;

    // Builds the history from the outside in: a bare origin, a clone of it, one commit pushed
    // back, then a service that fetches from that origin. The push has to come before the fetch,
    // or the commit would be unknown to the service.
    Fixture() {
        testsupport::makeBareRepo(folder / "origin.git");
        testsupport::cloneRepo(folder / "origin.git", folder / "seed");
        std::map<std::string, std::string> files;
        // Each entry of the document becomes a file of its own under "Doc.sketch/", so the
        // revision is a folder in the repository and not an archive.
        for (const auto& [name, bytes] : fixtures::documentEntries(fixtures::sampleDocument()))
            files["Doc.sketch/" + name] = bytes;
        // The commit's text is kept because the tests address the revision by it.
        commit = testsupport::commitFiles(folder / "seed", files, "Document");
        testsupport::git(folder / "seed", "push -q --all origin");

        ravelin::Ravelin::Setup setup;
        setup.homeDir = folder / "repos";
        setup.cache = std::make_shared<fundix::FolderDiskCache>(folder / "repo-cache");
        setup.context = std::make_shared<RepoHostContext>(folder / "repo-work");
        auto url = *fundix::URL::parse("file://" + (folder / "origin.git").string());
        // The same local origin answers for whatever project is asked for, so no network is
        // needed.
        setup.getRemote = [url](const tessel::GitProjectInfo&) { return fundix::ResultOperation<fundix::URL>::value(url); };
        setup.proxy = [](const fundix::URL&) { return fundix::ResultOperation<std::optional<tessel::Proxy>>::value(std::nullopt); };
        setup.authCondition = [](const tessel::GitProjectInfo&, bool) -> fundix::ConditionPtr { return nullptr; };
        context->repo = ravelin::Ravelin::make(std::move(setup));
        // Brings the commit into the service's own repository. A failure throws from the
        // constructor, so that a test ends here and not later with a misleading checkout error.
        auto fetched = run(context->repo->repo(info)->fetch());
        if (!fetched.isSuccess()) throw std::runtime_error(fetched.error()->description());
    }
    // Neither the commit nor the path is checked here, which lets a test ask for a revision that
    // does not exist.
    tessel::ResolvedFileRevision at(const std::string& sha, const std::string& path = "Doc.sketch") {
        return tessel::ResolvedFileRevision::remote(tessel::RepoFilePtr{fundix::FilePath(path), fundix::SHA(sha)});
    }
};

}  // namespace diff_manager_repository_tests

TEST(DiffManagerRepository, ARevisionIsReadFromTheRepositoryAndItsFormatFromTheTool) {
    using namespace diff_manager_repository_tests;
    Fixture f;
    auto m = std::make_shared<marbrel::DiffManager>(f.context);
    auto file = run(m->get(f.at(f.commit), f.info));
    ASSERT_TRUE(file.isSuccess()) << file.error()->description();
    // Comparing whole documents shows that the files of the folder came back complete and in their
    // places.
    EXPECT_EQ(fixtures::readDocument(file.value()->path()), fixtures::sampleDocument());

    auto info = run(m->info(f.at(f.commit), f.info));
    ASSERT_TRUE(info.isSuccess()) << info.error()->description();
    // The sample document's own version, as the tool reports it.
    EXPECT_EQ(info.value()->version, 140);
    // A single meta run for both requests: get() reads the document without asking for its format.
    EXPECT_EQ(recordedRuns(f.record, "meta"), 1);
}

TEST(DiffManagerRepository, AFailedCheckoutIsADiffError) {
    using namespace diff_manager_repository_tests;
    Fixture f;
    auto m = std::make_shared<marbrel::DiffManager>(f.context);
    // Two ways to fail: a known commit without that path, and a commit the repository does not
    // have. Both must reach the caller as the same error type.
    for (const auto& revision : {f.at(f.commit, "Missing.sketch"), f.at("0123456789abcdef0123456789abcdef01234567")}) {
        auto result = run(m->get(revision, f.info));
        ASSERT_FALSE(result.isSuccess());
        // The cast gives null for another error type, so the assertion below fails if a repository
        // error comes through unconverted.
        const auto* error = result.error()->as<tessel::DiffError>();
        ASSERT_NE(error, nullptr) << result.error()->description();
    }
}
