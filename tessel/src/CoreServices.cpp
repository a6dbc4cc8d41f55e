/*
 * Adapts the host's shared services to the interfaces through which the diff code, the repository
 * manager and the web client ask for folders, caches, tools and addresses. The contexts hold one
 * shared services object and read its fields when they are called, so a field filled in later is
 * still seen. Diff requests pass through one diff manager, and the failures of the comparing calls
 * are turned into diff errors on their way back. The download session and the editor's reload
 * callback can be reached from several threads, and each is guarded by the mutex of the object
 * that holds it.
 */
#include "tesselhost/CoreServices.h"

#include <fundix/MoveOperation.h>
#include <marbrel/DiffManager/DiffManagerError.h>

#include "tesselhost/LinuxFileManagerService.h"


namespace tesselhost {

using fundix::URL;

namespace {

// The repository service's documents, written in a working folder, put in their place in the project
// folder with the mode of the user's own files.
class PolicyMoves final : public ravelin::RV_FileManager {
public:
    // The mode is set here, at the call, before the move operation is even made, so the document
    // does not depend on a later step for it. A failure to set it is caught and handed back as a
    // failed operation, so the caller meets it in the same place as a failure of the move itself.
    fundix::ResultOperationPtr<URL> move(const URL& source, const URL& destination, fundix::ReplacementPolicy policy) override {
        try {
            giveUserFileMode(source.path());
        } catch (...) {
            return fundix::ResultOperation<URL>::fail(fundix::Error::current());
        }
        return std::make_shared<fundix::MoveOperation>(source, destination, std::move(policy));
    }
};

// A failure of a diff operation as the diff error it stands for; a cancellation is kept.
template <class T>
fundix::ResultOperationPtr<T> withDiffErrors(fundix::ResultOperationPtr<T> operation) {
    // A null answer from the handler leaves the operation's own error standing. That keeps a
    // cancellation recognisable to the caller and keeps an error that already is a DiffError from
    // being wrapped a second time.
    return operation->seize([](const fundix::Error& error) -> fundix::ResultOperationPtr<T> {
        if (fundix::isCancellation(error) || error.as<tessel::DiffError>()) return nullptr;
        return fundix::ResultOperation<T>::fail(fundix::Error(marbrel::diffError(error)));
    });
}

}  // namespace

// The archiver is built from the member, not from the parameter, which has been moved from by
// then. This needs `services_` to be declared before `archiver_`, and the work folders to be set
// in the services before this context is made.
HostDiffContext::HostDiffContext(HostServicesPtr services) : services_(std::move(services)), archiver_(services_->workFolders) {}

// The services hold the repository manager weakly, so the answer is null before it has been made
// and after it has gone.
std::shared_ptr<ravelin::Ravelin> HostDiffContext::repositoryManager() const { return services_->repositories.lock(); }
std::string HostDiffContext::diffToolPath() const { return services_->settings.diffToolPath; }
std::string HostDiffContext::sketchtoolLibPath() const { return services_->settings.sketchtoolLibPath; }
URL HostDiffContext::directory(const std::optional<URL>& base) { return services_->workFolders->directory(base); }
std::shared_ptr<fundix::LoggerProtocol> HostDiffContext::logger() const { return services_->logger; }
fundix::ResultOperationPtr<URL> HostDiffContext::unpack(const URL& archive) { return archiver_.unpack(archive); }
URL HostDiffContext::keep(const URL& file, std::string_view name) { return services_->diskCache->keep(file, name); }
std::optional<URL> HostDiffContext::keptURL(std::string_view name) const { return services_->diskCache->keptURL(name); }
URL HostDiffContext::write(std::string_view name, const std::function<void(const URL&)>& writer) {
    return services_->diskCache->write(name, writer);
}
std::shared_ptr<void> HostDiffContext::hold(std::string_view name) { return services_->diskCache->hold(name); }

std::shared_ptr<tesselapi::URLSession> HostDiffContext::diffDownloadSession() {
    // The lock covers both the check and the making, so two threads that ask at once get the same
    // session. The settings are read on that first call and not again.
    std::lock_guard lock(mutex_);
    if (!session_) {
        tesselapi::SessionConfiguration configuration;
        if (!services_->settings.caFile.empty()) configuration.caBundle = services_->settings.caFile;
        configuration.downloadFolder = services_->folders.downloads().string();
        session_ = tesselapi::URLSession::make(configuration, {});
    }
    return session_;
}

HostRepoContext::HostRepoContext(HostServicesPtr services) : services_(std::move(services)), files_(std::make_shared<PolicyMoves>()) {}

URL HostURLContext::baseURL() const {
    if (auto url = URL::parse(services_->settings.serverURL)) return *url;
    // No service set: a name that never resolves, so a request fails instead of going anywhere.
    return *URL::parse("https://service-not-set.invalid");
}

fundix::ResultOperationPtr<tessel::FileInfo> CoreDiffService::info(const tessel::ResolvedFileRevision& revision,
                                                                   const tessel::GitProjectInfo& project) const {
    return diffs_->info(revision, project);
}

fundix::ResultOperationPtr<tessel::FileDiffState> CoreDiffService::fastDiff(const tessel::RepoFilePtr& from,
                                                                           const tessel::ResolvedFileRevision& to,
                                                                           const tessel::GitProjectInfo& project) const {
    // The repository file is wrapped as a remote revision because the diff manager compares
    // resolved revisions; `to` already is one.
    return withDiffErrors(diffs_->fastDiff(tessel::ResolvedFileRevision::remote(from), to, project));
}

fundix::ResultOperationPtr<tessel::FileDiffState> CoreDiffService::documentHoldsRevision(const tessel::RepoFilePtr& revision,
                                                                                         const fundix::LocalFilePtr& local,
                                                                                         const tessel::GitProjectInfo& project) const {
    return withDiffErrors(diffs_->documentHoldsRevision(revision, local, project));
}

fundix::ResultOperationPtr<tessel::DocumentDiff> CoreDiffService::diff(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to,
                                                                      const tessel::GitProjectInfo& project,
                                                                      tessel::DiffPriority priority) const {
    return withDiffErrors(diffs_->diff(tessel::ResolvedFileRevision::remote(from), to, project, priority));
}

fundix::ResultOperationPtr<tessel::DocumentDiff> CoreDiffService::diff(const tessel::RepoFilePtr& base, const tessel::ResolvedFileRevision& local,
                                                                      const tessel::RepoFilePtr& remote, const tessel::GitProjectInfo& project,
                                                                      tessel::DiffPriority priority) const {
    // Base and remote are both repository files of one type, so swapping them would still compile;
    // the order is base, local, remote.
    return withDiffErrors(diffs_->diff(tessel::ResolvedFileRevision::remote(base), local, tessel::ResolvedFileRevision::remote(remote),
                                       project, priority));
}

fundix::ResultOperationPtr<URL> CoreDiffService::merge(const tessel::DocumentDiff& diff, const std::optional<tessel::SelectionModel>& selection,
                                                       const tessel::GitProjectInfo& project) const {
    // Merge, like `info`, `migrate` and `restore`, passes the manager's errors on as they come,
    // without the conversion to diff errors.
    return diffs_->merge(diff, selection, project);
}

fundix::ResultOperationPtr<URL> CoreDiffService::migrate(const URL& url) const { return diffs_->migrate(url); }
fundix::ResultOperationPtr<URL> CoreDiffService::restore(const URL& url) const { return diffs_->restore(url); }

void HostServer::setReload(Reload reload) {
    std::lock_guard lock(mutex_);
    reload_ = std::move(reload);
}

// The callback is copied under the lock and called after the lock is released, so it may itself
// call `setReload` without a deadlock. A callback replaced in the meantime can therefore still run
// once more. Without a callback the request is dropped.
void HostServer::reloadDocument(const URL& at) {
    Reload reload;
    {
        std::lock_guard lock(mutex_);
        reload = reload_;
    }
    if (reload) reload(at);
}

}  // namespace tesselhost
