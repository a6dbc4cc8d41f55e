/*
 * Hands out a shared service per project and keeps track of running operations so that they can be
 * cancelled by project, all together or with the network. Operations enter a table when tracked
 * and leave it through their own finish callback, which holds this object weakly. Removing a
 * repository cancels the project's tracked operations, deletes the folder and forgets the service,
 * all under the folder lock. Loops that cancel work on copies of the tables.
 */
#include <ravelin/Ravelin.h>

#include <system_error>
#include <vector>

#include <fundix/BlockResultOperation.h>
#include <fundix/Log.h>

#include "ravelin/RepoRequestService.h"

namespace ravelin {

// Accepts one plain path component: "project.git" passes, while "", "..", and "a/b" do not. A zero
// byte is refused because system calls would end the name there.
bool isRepoFolderName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string InvalidRepoNameError::description() const { return "Not a repository folder name: \"" + name + "\""; }

Ravelin::Ravelin(Setup setup)
    : queue(std::move(setup.queue)),
      cache(std::move(setup.cache)),
      allowInvalidSSL(setup.allowInvalidSSL),
      caFile(std::move(setup.caFile)),
      stallSeconds(setup.stallSeconds),
      proxy(std::move(setup.proxy)),
      getRemote(std::move(setup.getRemote)),
      authCondition(std::move(setup.authCondition)),
      homeDir(std::move(setup.homeDir)),
      context(std::move(setup.context)),
      repoDirLock(setup.repoDirLock ? std::move(setup.repoDirLock) : std::make_shared<fundix::OSLock>()),
      delegate_(std::move(setup.delegate)) {}

std::shared_ptr<Ravelin> Ravelin::make(Setup setup) { return std::make_shared<Ravelin>(std::move(setup)); }

// Null once the delegate is gone, since only a weak reference is kept.
std::shared_ptr<RavelinDelegate> Ravelin::delegate() const { return delegate_.value().lock(); }

void Ravelin::setDelegate(std::weak_ptr<RavelinDelegate> delegate) { delegate_.setValue(std::move(delegate)); }

// The object must be owned by a shared pointer, as one from make() is, or shared_from_this throws.
// Lookup and creation happen in one mutating call, so that two requests for a project do not each
// make a service.
std::shared_ptr<RepoRequestService> Ravelin::repo(const tessel::GitProjectInfo& project) {
    auto self = shared_from_this();
    return services_.mutating([&](auto& services) {
        auto& entry = services[project.id];
        // A live service is returned as it is, without looking at the rest of the given project.
        // An expired entry is overwritten below.
        if (auto live = entry.lock()) return live;
        auto service = std::make_shared<RepoRequestService>(project, self);
        entry = service;
        return service;
    });
}

// Only builds the operation; nothing is cancelled or deleted until it runs. Without a folder name
// it still cancels the project's operations and drops its service, but leaves the disk alone.
fundix::ResultOperationPtr<fundix::Unit> Ravelin::removeRepo(const std::string& projectId,
                                                             const std::optional<std::string>& repo) {
    auto self = shared_from_this();
    // The block logs through its own operation, which it must not keep alive.
    auto operationCell = std::make_shared<std::weak_ptr<fundix::ResultOperationBase>>();
    auto op = fundix::BlockResultOperation<fundix::Unit>::make("RemoveRepo", [self, projectId, repo, operationCell] {
        if (auto running = operationCell->lock()) {
            running->log(fundix::LogLevel::info,
                         [&] { return "Ravelin: Removing repo " + repo.value_or("<nil>") + "/" + projectId; });
        }
        // A name that is not one plain folder would delete the home folder or something beside it.
        if (repo && !isRepoFolderName(*repo)) throw InvalidRepoNameError(*repo);
        // Cancelling comes before deleting, so that operations are told to stop before their
        // folder goes away.
        self->repoDirLock->withCriticalScope([&] {
            for (const auto& operation : self->trackedOperations(projectId)) operation->cancel();
            if (repo) {
                std::error_code ignored;
                // A failed deletion does not fail the operation, and the service entry is erased
                // either way.
                std::filesystem::remove_all(self->homeDir / *repo, ignored);
            }
            // Drops just the weak entry: a service still held elsewhere lives on, and the next
            // repo() call makes a new one.
            self->services_.mutating([&](auto& services) { services.erase(projectId); });
        });
        return fundix::Unit{};
    });
    *operationCell = op;
    op->logger = fundix::defaultLogger();
    return op;
}

void Ravelin::stopAll() {
    // A cancelled operation may finish at once and erase itself from the table, which would upset
    // a loop over the table itself.
    auto snapshot = operations_.value();
    for (const auto& [projectId, operations] : snapshot)
        for (const auto& operation : operations) operation->cancel();
}

void Ravelin::stopNetwork() {
    // The flag is set before the attempts are read, while trackNetworkAttempt inserts before it
    // tests the flag. Whichever side comes first, a new attempt is seen by this loop or sees the
    // flag itself.
    networkStopped_.store(true);
    stopAll();
    for (const auto& operation : networkAttempts_.value()) operation->cancel();
}

void Ravelin::trackNetworkAttempt(const fundix::OperationPtr& operation) {
    networkAttempts_.mutating([&](auto& attempts) { attempts.insert(operation); });
    // A stop asked while the attempt was being registered still reaches it.
    if (networkStopped_.load()) operation->cancel();
    std::weak_ptr<Ravelin> weakSelf = weak_from_this();
    // Used for comparison only, never dereferenced. Capturing the shared pointer would let the
    // operation keep itself alive through its own callback.
    const fundix::ResultOperationBase* key = operation.get();
    operation->onFinished([weakSelf, key] {
        if (auto self = weakSelf.lock())
            self->networkAttempts_.mutating([&](auto& attempts) {
                for (auto it = attempts.begin(); it != attempts.end(); ++it)
                    if (it->get() == key) {
                        attempts.erase(it);
                        break;
                    }
            });
    });
}

void Ravelin::trackOperation(const fundix::OperationPtr& operation, const std::string& projectId) {
    operations_.mutating([&](auto& table) { table[projectId].insert(operation); });
    std::weak_ptr<Ravelin> weakSelf = weak_from_this();
    const fundix::ResultOperationBase* key = operation.get();
    operation->onFinished([weakSelf, key, projectId] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->operations_.mutating([&](auto& table) {
            auto& set = table[projectId];
            // The set is ordered by shared pointer, so a raw key needs a linear search. The loop
            // must stop after the erase, which invalidates the iterator.
            for (auto it = set.begin(); it != set.end(); ++it) {
                if (it->get() == key) {
                    set.erase(it);
                    break;
                }
            }
        });
    });
}

// Returns a copy that stays valid while operations finish. An unknown project gives an empty set
// and, thanks to find, adds no entry to the table.
std::set<fundix::OperationPtr> Ravelin::trackedOperations(const std::string& projectId) const {
    return operations_.reading([&](const auto& table) {
        auto it = table.find(projectId);
        return it == table.end() ? std::set<fundix::OperationPtr>{} : it->second;
    });
}

}  // namespace ravelin
