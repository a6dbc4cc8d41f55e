#include "ravelin/PushOperation.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fundix/BlockResultOperation.h>
#include <fundix/Error.h>

#include "ravelin/RepoLookups.h"
#include "ravelin/StaleLocks.h"

namespace ravelin {

using fundix::LogLevel;
using tessel::RemoteRefItem;

namespace {

std::optional<std::filesystem::path> lockPath(const RemoteRefItem& item, const std::string& remote, const fundix::URL& folder) {
    try {
        return item.lockURL(remote, folder).path();
    } catch (...) {
        return std::nullopt;  // a name that cannot form a lock path inside ".git/refs" gets none
    }
}

std::string secondsText(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

}  // namespace

// The chain is handed to the group as its initial child, so that nothing runs before the group itself
// runs (after its conditions, such as the repository's exclusion).
PushOperation::PushOperation(Token, std::vector<RemoteRefItem> items, GitNetworkOperation::Parameters parameters,
                             fundix::OperationPtr chain)
    : GroupVoidOperation({std::move(chain)}), items(std::move(items)), parameters(std::move(parameters)) {
    logger = fundix::defaultLogger();
}

std::string PushOperation::refspec(const RemoteRefItem& item) {
    return std::string(item.force() ? "+" : "") + (item.revision() ? item.revision()->rawValue : "") + ":" +
           item.name().remoteName();
}

namespace {

// A name of the push that git would refuse (or read as more than a name: "a:b" is a refspec of its
// own), checked before anything is written or run.
std::optional<fundix::Error> refusedName(const std::vector<RemoteRefItem>& items, const std::string& remoteName) {
    if (!isValidRemoteName(remoteName)) return tessel::InvalidRefNameError(remoteName);
    for (const auto& item : items) {
        if (!isValidReferenceName(item.name().remoteName()) || !isValidReferenceName(item.localName(remoteName)))
            return tessel::InvalidRefNameError(item.name().shortName());
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<PushOperation> PushOperation::make(std::vector<RemoteRefItem> items, GitNetworkOperation::Parameters parameters) {
    const std::string& remoteName = parameters.remote.name;
    if (auto refused = refusedName(items, remoteName)) {
        auto failed = fundix::BlockResultOperation<fundix::Unit>::make("push refused", [refused]() -> fundix::Unit { refused->raise(); });
        return std::make_shared<PushOperation>(Token{}, std::move(items), std::move(parameters), std::move(failed));
    }
    std::vector<std::string> refspecs;
    std::vector<std::filesystem::path> lockFiles;
    auto folder = workingFolder(parameters.repo.get());
    for (const auto& item : items) {
        refspecs.push_back(refspec(item));
        if (!folder) continue;  // the run refuses a repository without working folder
        auto plain = item.with(std::nullopt, false);
        auto escaped = item.with(std::nullopt, true);
        auto lock = lockPath(plain, remoteName, *folder);
        if (!lock) continue;
        if (plain.localName(remoteName) != escaped.localName(remoteName)) {
            lockFiles.push_back(*lock);
            std::ofstream{*lock};
        } else {
            // Only one left behind: a git run of the user's may hold it.
            removeStaleLocks({*lock});
        }
    }

    // Filled in once the push exists; the chain runs only after that.
    auto owner = std::make_shared<std::weak_ptr<PushOperation>>();
    fundix::OperationPtr chain;
    if (items.empty()) {
        // Without a refspec git would push the checked-out branch; an empty list pushes nothing.
        chain = fundix::BlockResultOperation<fundix::Unit>::make("push nothing", [owner] {
            auto self = owner->lock();
            if (self && self->parameters.timingCallback) self->parameters.timingCallback(0);
            return fundix::Unit{};
        });
    } else {
        auto run = std::make_shared<GitNetworkOperation>(
            GitNetworkOperation::remoteArguments("push", {"--progress"}, parameters.remote, refspecs), parameters);
        run->fail([owner](const fundix::Error& error) {
            if (auto self = owner->lock()) self->log(error, "git push failed");
        });
        std::weak_ptr<GitNetworkOperation> weakRun = run;
        chain = run->thenConvert([owner, weakRun, lockFiles](const cli::Bytes&) {
            auto self = owner->lock();
            if (!self) return fundix::Unit{};
            for (const auto& lock : lockFiles) {
                std::error_code ec;
                std::filesystem::remove(lock, ec);
            }
            try {
                self->updateLocalReferences();
            } catch (...) {
                self->log(fundix::Error::current(), "updating local references after push failed");
            }
            double duration = 0;
            if (auto pushed = weakRun.lock()) duration = pushed->performDuration();
            self->log(LogLevel::info, "Push complete in " + secondsText(duration));
            if (self->parameters.timingCallback) self->parameters.timingCallback(duration);
            return fundix::Unit{};
        });
    }
    auto push = std::make_shared<PushOperation>(Token{}, std::move(items), std::move(parameters), std::move(chain));
    *owner = push;
    return push;
}

void PushOperation::updateLocalReferences() const {
    git_repository* repo = parameters.repo.get();
    auto remote = firstRemote(repo);
    if (!remote) return;
    const std::string& remoteName = remote->name;
    for (const auto& item : items) {
        auto name = item.with(std::nullopt, true).localName(remoteName);
        git_reference* raw = nullptr;
        GitReference existing(git_reference_lookup(&raw, repo, name.c_str()) == 0 ? raw : nullptr);
        if (item.revision()) {
            git_oid target = oidFromText(item.revision()->rawValue);
            if (!existing) {
                git_reference* created = nullptr;
                gitCheck(git_reference_create(&created, repo, name.c_str(), &target, 0, nullptr));
                GitReference keep(created);
            } else {
                const git_oid* current = git_reference_target(existing.get());
                if (!current || oidText(*current) != item.revision()->rawValue) {
                    git_reference* moved = nullptr;
                    gitCheck(git_reference_set_target(&moved, existing.get(), &target, nullptr));
                    GitReference keep(moved);
                }
            }
        } else if (existing) {
            gitCheck(git_reference_delete(existing.get()));
        }
    }
}

}  // namespace ravelin
