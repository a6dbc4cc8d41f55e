#pragma once
// The host's implementations of the services the state core and the application layer ask for:
// the state core's view of the diff manager, the server that reloads open documents, and the
// contexts through which the diff manager, the preview service and the repository manager reach the
// host's folders, tools and services. Each context is a small object over one shared `HostServices`:
// the protocols cannot be joined into one class (two of them declare `fileManager()` with different
// results, and two derive from the same tool context without sharing it).

#include <functional>
#include <memory>
#include <mutex>

#include <fundix/ArchiverContext.h>
#include <fundix/DirectoryContext.h>
#include <fundix/DiskCacheContext.h>
#include <marbrel/DiffManager/DiffManager.h>
#include <marbrel/SketchPreviewService.h>
#include <ravelin/RavelinContext.h>
#include <tesselapi/API.h>
#include <tesselcore/FileActions/FileActionReducer.h>
#include <tesselcore/Loaders/DiffManager.h>

#include "tesselhost/HostFolders.h"
#include "tesselhost/HostSettings.h"

namespace tesselhost {

// What the contexts hand out, made once by the host.
struct HostServices {
    HostFolders folders;
    HostSettings settings;
    std::shared_ptr<fundix::TemporaryDirectoryContext> workFolders;  // fresh working folders
    std::shared_ptr<fundix::FolderDiskCache> diskCache;
    std::shared_ptr<fundix::LoggerProtocol> logger;
    std::shared_ptr<const tessel::ApplicationLocator> applications;
    std::weak_ptr<ravelin::Ravelin> repositories;  // set once the manager exists
    // Set once made; the host owns it. Held weakly, as the repository manager is: the diff manager's
    // context holds these services, and a strong hold here would keep both alive after the host ends.
    std::weak_ptr<marbrel::DiffManager> diffManager;
};
using HostServicesPtr = std::shared_ptr<HostServices>;

// The tools' paths and folders, the archiver and the disk cache, for the diff manager.
class HostDiffContext final : public marbrel::DiffManagerContext {
public:
    explicit HostDiffContext(HostServicesPtr services);
    std::shared_ptr<ravelin::Ravelin> repositoryManager() const override;
    std::string diffToolPath() const override;
    std::string sketchtoolLibPath() const override;
    fundix::URL directory(const std::optional<fundix::URL>& base) override;
    void release(const fundix::URL& folder) override { services_->workFolders->release(folder); }
    std::shared_ptr<fundix::OperationObserver> watchdog() const override { return nullptr; }
    std::shared_ptr<fundix::LoggerProtocol> logger() const override;
    fundix::ResultOperationPtr<fundix::URL> unpack(const fundix::URL& archive) override;
    fundix::URL keep(const fundix::URL& file, std::string_view name) override;
    // What is given away moves into the cache: a diff's output is not copied and then removed.
    fundix::URL take(const fundix::URL& file, std::string_view name) override { return services_->diskCache->take(file, name); }
    std::optional<fundix::URL> keptURL(std::string_view name) const override;
    fundix::URL write(std::string_view name, const std::function<void(const fundix::URL&)>& writer) override;
    std::shared_ptr<void> hold(std::string_view name) override;
    std::shared_ptr<tesselapi::URLSession> diffDownloadSession() override;

private:
    HostServicesPtr services_;
    fundix::ZipArchiver archiver_;
    std::mutex mutex_;
    std::shared_ptr<tesselapi::URLSession> session_;
};

// The same tools and cache for the preview service, with the diff manager.
class HostPreviewContext final : public marbrel::PreviewServiceContext {
public:
    explicit HostPreviewContext(HostServicesPtr services) : services_(std::move(services)) {}
    std::shared_ptr<marbrel::DiffManagerProtocol> diffManager() const override { return services_->diffManager.lock(); }
    std::string diffToolPath() const override { return services_->settings.diffToolPath; }
    std::string sketchtoolLibPath() const override { return services_->settings.sketchtoolLibPath; }
    fundix::URL directory(const std::optional<fundix::URL>& base) override { return services_->workFolders->directory(base); }
    void release(const fundix::URL& folder) override { services_->workFolders->release(folder); }
    std::shared_ptr<fundix::OperationObserver> watchdog() const override { return nullptr; }
    std::shared_ptr<fundix::LoggerProtocol> logger() const override { return services_->logger; }
    fundix::URL keep(const fundix::URL& file, std::string_view name) override { return services_->diskCache->keep(file, name); }
    fundix::URL take(const fundix::URL& file, std::string_view name) override { return services_->diskCache->take(file, name); }
    std::optional<fundix::URL> keptURL(std::string_view name) const override { return services_->diskCache->keptURL(name); }
    fundix::URL write(std::string_view name, const std::function<void(const fundix::URL&)>& writer) override {
        return services_->diskCache->write(name, writer);
    }
    std::shared_ptr<void> hold(std::string_view name) override { return services_->diskCache->hold(name); }

private:
    HostServicesPtr services_;
};

// Finished files placed by a move that honours the replacement policy, and working folders, for the
// repository manager.
class HostRepoContext final : public ravelin::RavelinContext {
public:
    explicit HostRepoContext(HostServicesPtr services);
    std::shared_ptr<ravelin::RV_Analytics> analytics() const override { return nullptr; }
    std::shared_ptr<ravelin::RV_FileManager> fileManager() const override { return files_; }
    fundix::URL directory(const std::optional<fundix::URL>& base) override { return services_->workFolders->directory(base); }
    void release(const fundix::URL& folder) override { services_->workFolders->release(folder); }

private:
    HostServicesPtr services_;
    std::shared_ptr<ravelin::RV_FileManager> files_;
};

// The web service's base URL, read from the settings at every request.
class HostURLContext final : public tesselapi::WithBaseURL {
public:
    explicit HostURLContext(HostServicesPtr services) : services_(std::move(services)) {}
    fundix::URL baseURL() const override;

private:
    HostServicesPtr services_;
};

// The state core's view of the diff manager. The diff operations fail with the `DiffError` their
// failure stands for (a missing document, a tool of another format, an unreadable document), so
// the user sees why; a cancellation passes unchanged.
class CoreDiffService final : public tesselcore::TC_DiffManagerProtocol {
public:
    explicit CoreDiffService(std::shared_ptr<marbrel::DiffManager> diffs) : diffs_(std::move(diffs)) {}
    fundix::ResultOperationPtr<tessel::FileInfo> info(const tessel::ResolvedFileRevision& revision,
                                                      const tessel::GitProjectInfo& project) const override;
    fundix::ResultOperationPtr<tessel::FileDiffState> fastDiff(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to,
                                                               const tessel::GitProjectInfo& project) const override;
    fundix::ResultOperationPtr<tessel::FileDiffState> documentHoldsRevision(const tessel::RepoFilePtr& revision, const fundix::LocalFilePtr& local,
                                                                            const tessel::GitProjectInfo& project) const override;
    fundix::ResultOperationPtr<tessel::DocumentDiff> diff(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to,
                                                          const tessel::GitProjectInfo& project, tessel::DiffPriority priority) const override;
    fundix::ResultOperationPtr<tessel::DocumentDiff> diff(const tessel::RepoFilePtr& base, const tessel::ResolvedFileRevision& local,
                                                          const tessel::RepoFilePtr& remote, const tessel::GitProjectInfo& project,
                                                          tessel::DiffPriority priority) const override;
    fundix::ResultOperationPtr<fundix::URL> merge(const tessel::DocumentDiff& diff, const std::optional<tessel::SelectionModel>& selection,
                                                  const tessel::GitProjectInfo& project) const override;
    fundix::ResultOperationPtr<fundix::URL> migrate(const fundix::URL& url) const override;
    fundix::ResultOperationPtr<fundix::URL> restore(const fundix::URL& url) const override;

private:
    std::shared_ptr<marbrel::DiffManager> diffs_;
};

// The server of open documents: the host hands a reload to whoever shows the document.
class HostServer final : public tesselcore::TC_ServerProtocol {
public:
    using Reload = std::function<void(const fundix::URL&)>;
    void setReload(Reload reload);
    void reloadDocument(const fundix::URL& at) override;

private:
    std::mutex mutex_;
    Reload reload_;
};

}  // namespace tesselhost
