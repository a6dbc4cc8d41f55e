#pragma once
// The preview services' fixture: a host object for them over the diff computations' fixture (its
// tools, working folders and disk cache), a design application whose sketchtool renders, documents
// in that application's format, and a diff service that counts its calls and fails on request.

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include <cli/SketchtoolsCache.h>
#include <marbrel/SketchPreviewService.h>
#include <tesselmodel/BundleId.h>

#include "DiffComputationSupport.h"

namespace preview_support {

using namespace diff_computation_support;
using fundix::URL;

// Forwards every call of the diff service, counting them; `get` fails with `failGet` for revisions
// that `failsFor` picks.
class CountingDiffService final : public marbrel::DiffManagerProtocol {
public:
    explicit CountingDiffService(std::shared_ptr<marbrel::DiffManagerProtocol> inner) : inner_(std::move(inner)) {}
    fundix::ResultOperationPtr<URL> get(const tessel::ResolvedFileRevision& revision,
                                        const tessel::GitProjectInfo& project) override {
        ++gets;
        if (failGet && failsFor(revision)) return fundix::ResultOperation<URL>::fail(*failGet);
        return inner_->get(revision, project);
    }
    fundix::ResultOperationPtr<URL> get(const tessel::ResolvedFileRevision& revision, const tessel::GitProjectInfo& project,
                                        const tessel::FileInfo& target) override {
        ++gets;
        if (failGet && failsFor(revision)) return fundix::ResultOperation<URL>::fail(*failGet);
        return inner_->get(revision, project, target);
    }
    fundix::ResultOperationPtr<tessel::FileInfo> info(const tessel::ResolvedFileRevision& revision,
                                                      const tessel::GitProjectInfo& project) override {
        ++infos;
        return inner_->info(revision, project);
    }

    std::optional<fundix::Error> failGet;
    std::function<bool(const tessel::ResolvedFileRevision&)> failsFor = [](const auto&) { return true; };
    std::atomic<int> gets{0};
    std::atomic<int> infos{0};

private:
    std::shared_ptr<marbrel::DiffManagerProtocol> inner_;
};

// The host object of the preview services: the diff fixture's context for everything but the diff
// service.
class PreviewHost final : public marbrel::PreviewServiceContext {
public:
    PreviewHost(std::shared_ptr<TestContext> inner, std::shared_ptr<marbrel::DiffManagerProtocol> manager)
        : inner_(std::move(inner)), manager_(std::move(manager)) {}
    std::shared_ptr<marbrel::DiffManagerProtocol> diffManager() const override { return manager_; }
    std::string diffToolPath() const override { return inner_->diffToolPath(); }
    std::string sketchtoolLibPath() const override { return inner_->sketchtoolLibPath(); }
    URL directory(const std::optional<URL>& base) override { return inner_->directory(base); }
    void release(const URL& folder) override { inner_->release(folder); }
    std::shared_ptr<fundix::OperationObserver> watchdog() const override { return nullptr; }
    std::shared_ptr<fundix::LoggerProtocol> logger() const override { return inner_->logger(); }
    URL keep(const URL& file, std::string_view name) override { return inner_->keep(file, name); }
    std::optional<URL> keptURL(std::string_view name) const override { return inner_->keptURL(name); }
    URL write(std::string_view name, const std::function<void(const URL&)>& writer) override {
        return inner_->write(name, writer);
    }

private:
    std::shared_ptr<TestContext> inner_;
    std::shared_ptr<marbrel::DiffManagerProtocol> manager_;
};

// Documents written by the design application below, whose sketchtool the preview runs use.
inline fixtures::Document designDocument(fixtures::Document document = fixtures::sampleDocument()) {
    document.meta.app = tessel::BundleId::sketch().rawValue;
    return document;
}

struct PreviewFixture : Fixture {
    fs::path sketchtoolRecord = folder / "sketchtool.jsonl";
    std::shared_ptr<tessel::FolderApplicationLocator> locator =
        std::make_shared<tessel::FolderApplicationLocator>(std::vector<fs::path>{folder / "apps"});

    PreviewFixture() {
        cli::SketchtoolsCache::shared().clear();  // found tools are remembered per process
        fixtures::BundleSpec bundle;
        bundle.bundleId = tessel::BundleId::sketch().rawValue;
        bundle.switches["RECORD"] = sketchtoolRecord.string();
        fixtures::makeFakeApplicationBundle(folder / "apps" / "Design.app", bundle);
    }
    ~PreviewFixture() { cli::SketchtoolsCache::shared().clear(); }

    std::shared_ptr<CountingDiffService> counting() { return std::make_shared<CountingDiffService>(manager(locator)); }
    std::shared_ptr<PreviewHost> host(std::shared_ptr<marbrel::DiffManagerProtocol> service) {
        return std::make_shared<PreviewHost>(context, std::move(service));
    }
    marbrel::SketchPreviewService service(std::shared_ptr<marbrel::DiffManagerProtocol> diffService) {
        return marbrel::SketchPreviewService(host(std::move(diffService)), locator);
    }
    int previewRuns() const { return runs("preview"); }
    int imageExports() const { return recordedRuns(sketchtoolRecord, "export"); }
};

template <class Predicate>
bool waitUntil(Predicate done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The stand-in tools this process started that are still running (or not yet reaped).
inline int runningToolProcesses() {
    int count = 0;
    const std::string parent = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (auto* entry = ::readdir(proc)) {
        std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ends between the listing and the read fails the read (ESRCH): it is no longer running.
        std::string stat;
        try {
            stat = readFile(fs::path("/proc") / pid / "stat");
        } catch (const std::exception&) {
            continue;
        }
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state, ppid;
        fields >> state >> ppid;
        auto name = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        if (ppid == parent && name.rfind("fake-", 0) == 0) ++count;
    }
    ::closedir(proc);
    return count;
}

}  // namespace preview_support
