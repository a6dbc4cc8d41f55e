#pragma once
// Documents in a project folder and in a real repository made with stock git, a diff manager on the
// stand-in tools, and counts of the tools' runs: the fixture of the diff computations' tests.

#include <fcntl.h>
#include <sys/stat.h>

#include <fixtures/DocumentFile.h>
#include <fundix/BlockResultOperation.h>
#include <fundix/LocalFilePtr.h>
#include <marbrel/DiffManager/DiffManager.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>

#include "../support/GitSandbox.h"
#include "MarbrelTestSupport.h"

namespace diff_computation_support {

using namespace marbreltest;

class QuietAnalytics final : public ravelin::RV_Analytics {
public:
    void firstFetchFinished(double) override {}
    void fetchFinished(double) override {}
    void pushFinished(double) override {}
};

class RenameFileManager final : public ravelin::RV_FileManager {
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

class RepositoryHost final : public ravelin::RavelinContext {
public:
    explicit RepositoryHost(const fs::path& root) : temporary(root) {}
    std::shared_ptr<ravelin::RV_Analytics> analytics() const override { return std::make_shared<QuietAnalytics>(); }
    std::shared_ptr<ravelin::RV_FileManager> fileManager() const override { return std::make_shared<RenameFileManager>(); }
    fundix::URL directory(const std::optional<fundix::URL>& base) override { return temporary.directory(base); }
    fundix::TemporaryDirectoryContext temporary;
};

// The base document and two edits of it: local changes the title, remote the box's fill.
inline fixtures::Document baseDocument() { return fixtures::sampleDocument(); }
inline fixtures::Document localEdit() {
    auto d = fixtures::sampleDocument();
    d.find("L1")->properties["text"] = "Hello, local";
    return d;
}
inline fixtures::Document remoteEdit() {
    auto d = fixtures::sampleDocument();
    d.find("L2")->properties["fill"] = "#0000ff";
    return d;
}

struct Fixture {
    testsupport::TempFolder folder{"diffcompute"};
    fs::path project = folder / "project";
    fs::path record = folder / "difftool.jsonl";
    std::shared_ptr<TestContext> context = std::make_shared<TestContext>(folder / "host");
    // Every run of the context is recorded (a switch beside its link, not in the environment).
    bool recording = (context->setToolSwitches({{"RECORD", record.string()}}), true);
    tessel::GitProjectInfo info{"project-1", "remote-1", "Design", tessel::VCSProvider::github};
    int nextSecond = 1700000000;

    std::shared_ptr<marbrel::DiffManager> manager(std::shared_ptr<const tessel::ApplicationLocator> locator = nullptr) {
        return std::make_shared<marbrel::DiffManager>(context, marbrel::DiffManager::Limits{}, std::move(locator));
    }
    // A document in the project folder, with a modification time of its own (local revisions are
    // told apart by size and time).
    tessel::ResolvedFileRevision local(const std::string& name, const fixtures::Document& document) {
        fs::create_directories(project);
        auto path = project / name;
        fixtures::writeDocument(document, path);
        const struct timespec times[2] = {{nextSecond, 0}, {nextSecond, 0}};
        ++nextSecond;
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        return localAt(path);
    }
    tessel::ResolvedFileRevision localAt(const fs::path& path) {
        auto ptr = fundix::LocalFilePtr::make(fundix::URL::fileURL(path.string()), fundix::URL::fileURL(project.string(), true),
                                              [](const fundix::Error&) {});
        return tessel::ResolvedFileRevision::local(ptr);
    }

    // A repository whose history holds the given documents as "Doc.sketch", one commit each, in order;
    // gives the commits. `authors` names the author ("GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL") of some of
    // them by position; the others are the sandbox's.
    std::vector<std::string> commitHistory(const std::vector<fixtures::Document>& versions,
                                           const std::map<std::size_t, std::map<std::string, std::string>>& authors = {}) {
        testsupport::makeBareRepo(folder / "origin.git");
        testsupport::cloneRepo(folder / "origin.git", folder / "seed");
        std::vector<std::string> commits;
        int n = 0;
        for (const auto& document : versions) {
            std::map<std::string, std::string> files;
            for (const auto& [name, bytes] : fixtures::documentEntries(document)) files["Doc.sketch/" + name] = bytes;
            auto author = authors.find(commits.size());
            commits.push_back(testsupport::commitFiles(folder / "seed", files, "Version " + std::to_string(++n),
                                                       author == authors.end() ? std::map<std::string, std::string>{} : author->second));
        }
        testsupport::git(folder / "seed", "push -q --all origin");

        ravelin::Ravelin::Setup setup;
        setup.homeDir = folder / "repos";
        setup.cache = std::make_shared<fundix::FolderDiskCache>(folder / "repo-cache");
        setup.context = std::make_shared<RepositoryHost>(folder / "repo-work");
        auto url = *fundix::URL::parse("file://" + (folder / "origin.git").string());
        setup.getRemote = [url](const tessel::GitProjectInfo&) { return fundix::ResultOperation<fundix::URL>::value(url); };
        setup.proxy = [](const fundix::URL&) { return fundix::ResultOperation<std::optional<tessel::Proxy>>::value(std::nullopt); };
        setup.authCondition = [](const tessel::GitProjectInfo&, bool) -> fundix::ConditionPtr { return nullptr; };
        context->repo = ravelin::Ravelin::make(std::move(setup));
        auto fetched = run(context->repo->repo(info)->fetch());
        if (!fetched.isSuccess()) throw std::runtime_error(fetched.error()->description());
        return commits;
    }
    static tessel::ResolvedFileRevision at(const std::string& sha) {
        return tessel::ResolvedFileRevision::remote(tessel::RepoFilePtr{fundix::FilePath("Doc.sketch"), fundix::SHA(sha)});
    }

    int runs(const std::string& command) const { return recordedRuns(record, command); }
    // Full diffs only ("diff -ff" is the quick comparison).
    int fullDiffs() const {
        std::istringstream in(readFile(record));
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            auto json = nlohmann::json::parse(line, nullptr, false);  // the last line may be half-written
            if (json.is_discarded()) continue;
            auto argv = json["argv"];
            if (argv.size() > 1 && argv[0] == "diff" && argv[1] != "-ff") ++n;
        }
        return n;
    }
    int quickDiffs() const { return runs("diff") - fullDiffs(); }
};

}  // namespace diff_computation_support
