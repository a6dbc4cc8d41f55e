#include "ravelin/FetchOperation.h"

#include <filesystem>
#include <map>
#include <sstream>

#include <fundix/Assert.h>
#include <fundix/Text.h>
#include <tesselmodel/RefName.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/RepoLookups.h"

namespace ravelin {

using fundix::LogLevel;
using tessel::RemoteRefItem;

namespace {

// Removes the file; a missing file and a name that cannot form a lock path are both fine.
void removeLockFile(const RemoteRefItem& item, const std::string& remote, const fundix::URL& folder) {
    try {
        std::error_code ec;
        std::filesystem::remove(item.lockURL(remote, folder).path(), ec);
    } catch (const fundix::Error&) {
    } catch (const std::exception&) {
    }
}

std::string headsText(const std::vector<RemoteRefItem>& heads) {
    std::string text = "[";
    for (std::size_t i = 0; i < heads.size(); ++i) {
        if (i) text += ", ";
        text += heads[i].name().remoteName() + "@" + (heads[i].revision() ? heads[i].revision()->rawValue : "nil");
    }
    return text + "]";
}

std::string secondsText(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

}  // namespace

// The chain is handed to the group as its initial child, so that nothing runs before the group itself
// runs (after its conditions, such as the repository's exclusion).
FetchOperation::FetchOperation(Token, GitNetworkOperation::Parameters parameters, fundix::OperationPtr chain)
    : GroupVoidOperation({std::move(chain)}), parameters(std::move(parameters)) {
    logger = fundix::defaultLogger();
}

std::shared_ptr<FetchOperation> FetchOperation::make(GitNetworkOperation::Parameters parameters) {
    auto listing = std::make_shared<GitNetworkOperation>(
        GitNetworkOperation::remoteArguments("ls-remote", {}, parameters.remote), parameters);
    // Filled in once the fetch exists; the chain runs only after that.
    auto owner = std::make_shared<std::weak_ptr<FetchOperation>>();
    std::weak_ptr<GitNetworkOperation> weakListing = listing;
    auto chain = listing->thenOrCancel([owner, weakListing](const cli::Bytes& output) -> fundix::ResultOperationPtr<fundix::Unit> {
        auto self = owner->lock();
        auto run = weakListing.lock();
        if (!self || !run) return nullptr;
        return self->afterListing(output, *run);
    });
    auto fetch = std::make_shared<FetchOperation>(Token{}, std::move(parameters), std::move(chain));
    *owner = fetch;
    fetch->log(LogLevel::info, "Fetching refs for " + workdirName(fetch->parameters.repo.get()));
    return fetch;
}

fundix::ResultOperationPtr<fundix::Unit> FetchOperation::afterListing(const std::string& output,
                                                                      const GitNetworkOperation& listing) {
    log(LogLevel::info, "ls-remote complete in " + secondsText(listing.performDuration()));
    // A listing that is not text is no listing: fetching nothing would pass for an up-to-date repository.
    if (!fundix::isValidUTF8(output)) throw fundix::RunError::corruptedOutput();

    std::vector<RemoteRefItem> heads;
    std::string_view rest = output;
    while (!rest.empty()) {
        auto newline = rest.find('\n');
        if (auto item = RemoteRefItem::parse(rest.substr(0, newline))) heads.push_back(std::move(*item));
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    log(LogLevel::info, "ls-remote heads: " + headsText(heads));

    git_repository* repo = parameters.repo.get();
    const std::string& remoteName = parameters.remote.name;
    auto folder = *workingFolder(repo);  // the listing ran there, so the repository has one
    std::map<std::string, GitReference> localBranches;
    for (auto& branch : remoteBranches(repo, parameters.remote)) {
        auto shortName = branchShortName(git_reference_name(branch.get()), remoteName);
        localBranches.insert_or_assign(shortName, std::move(branch));
    }

    std::vector<RemoteRefItem> toFetch;
    for (const auto& item : heads) {
        if (!item.revision()) {
            FUNDIX_ASSERT(false, "");
            continue;
        }
        if (item.name().kind() != tessel::RefName::Kind::branch) continue;
        const auto& name = item.name().shortName();
        auto local = RemoteRefItem::fetch(std::nullopt, tessel::RefName::branch(name), false, true);
        removeLockFile(local, remoteName, folder);
        auto found = localBranches.find(*local.branchName());
        if (found != localBranches.end()) {
            std::string current;
            try {
                current = oidText(*git_commit_id(branchCommit(repo, found->second.get()).get()));
            } catch (...) {
                localBranches.erase(found);
                throw;
            }
            localBranches.erase(found);
            if (item.revision()->rawValue == current) continue;
        }
        toFetch.push_back(RemoteRefItem::fetch(item.revision(), tessel::RefName::branch(name), true, true));
    }

    // What is left is gone from the remote.
    for (auto& [shortName, branch] : localBranches) {
        removeLockFile(RemoteRefItem::fetch(std::nullopt, tessel::RefName::branch(shortName), false, false), remoteName, folder);
        git_reference_delete(branch.get());
    }

    std::weak_ptr<FetchOperation> weakSelf = std::static_pointer_cast<FetchOperation>(shared_from_this());
    double listingDuration = listing.performDuration();
    if (toFetch.empty()) {
        // Given by its URL, git would fetch the remote's HEAD without a refspec; there is nothing to get.
        if (parameters.timingCallback) parameters.timingCallback(listingDuration);
        return fundix::success();
    }

    std::vector<std::string> refspecs;
    for (const auto& item : toFetch)
        refspecs.push_back(std::string(item.force() ? "+" : "") + (item.revision() ? item.revision()->rawValue : "") + ":" +
                           item.localName(remoteName));
    auto run = std::make_shared<GitNetworkOperation>(
        GitNetworkOperation::remoteArguments("fetch", {"--progress"}, parameters.remote, refspecs), parameters);
    run->success([weakSelf, listingDuration, run = run.get()](const cli::Bytes&) {
        if (auto self = weakSelf.lock()) {
            if (self->parameters.timingCallback) self->parameters.timingCallback(listingDuration + run->performDuration());
        }
    });
    return run->removeType();
}

}  // namespace ravelin
