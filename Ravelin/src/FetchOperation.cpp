#include "ravelin/FetchOperation.h"

#include <filesystem>
#include <map>
#include <sstream>

#include <fundix/Assert.h>
#include <fundix/BlockResultOperation.h>
#include <fundix/Text.h>
#include <tesselmodel/RefName.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/RepoLookups.h"
#include "ravelin/StaleLocks.h"

namespace ravelin {

using fundix::LogLevel;
using tessel::RemoteRefItem;

namespace {

// Removes the item's lock file when it is left behind (see `removeStaleLocks`): a lock that a git run
// of the user's may hold stays, and the fetch then fails on it as git would. A missing file and a
// name that cannot form a lock path are both fine.
void removeLockFile(const RemoteRefItem& item, const std::string& remote, const fundix::URL& folder) {
    try {
        removeStaleLocks({item.lockURL(remote, folder).path()});
    } catch (const fundix::ErrorBase&) {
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

bool needsEscaping(const std::string& shortName) {
    return fundix::isValidUTF8(shortName) && tessel::escapedRefShortName(shortName) != shortName;
}

// A name that is not UTF-8, readable in a log line: bytes outside printable ASCII as \xNN.
std::string printable(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// The lock files under the remote's remote-tracking refs that are left behind. Our own work on the
// repository is excluded now, but a git run of the user's is not: a lock it holds stays.
void removeRemoteLockFiles(git_repository* repo, const std::string& remote) {
    if (!tessel::isValidRefShortName(remote)) return;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::path(git_repository_path(repo)) / "refs" / "remotes" / remote;
    std::vector<std::filesystem::path> locks;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".lock") locks.push_back(it->path());
    }
    removeStaleLocks(std::move(locks));
}

}  // namespace

// The chain is handed to the group as its initial child, so that nothing runs before the group itself
// runs (after its conditions, such as the repository's exclusion).
FetchOperation::FetchOperation(Token, GitNetworkOperation::Parameters parameters, fundix::OperationPtr chain)
    : GroupVoidOperation({std::move(chain)}), parameters(std::move(parameters)) {
    logger = fundix::defaultLogger();
}

std::shared_ptr<FetchOperation> FetchOperation::make(GitNetworkOperation::Parameters parameters) {
    // The remote's name goes into a refspec: one git would refuse fails before anything runs.
    if (!isValidRemoteName(parameters.remote.name)) {
        tessel::InvalidRefNameError refused(parameters.remote.name);
        auto failed = fundix::BlockResultOperation<fundix::Unit>::make("fetch refused", [refused]() -> fundix::Unit { throw refused; });
        return std::make_shared<FetchOperation>(Token{}, std::move(parameters), std::move(failed));
    }
    // Filled in once the fetch exists; the chain runs only after that.
    auto owner = std::make_shared<std::weak_ptr<FetchOperation>>();
    // Which way to fetch is decided when the fetch runs, from the branches the repository holds then.
    auto plan = fundix::BlockResultOperation<bool>::make("fetch plan", [owner] {
        auto self = owner->lock();
        return self && self->needsListing();
    });
    auto chain = plan->thenOrCancel([owner](const bool& listing) -> fundix::ResultOperationPtr<fundix::Unit> {
        auto self = owner->lock();
        if (!self) return nullptr;
        return listing ? self->fetchListed(0) : self->fetchInOneRun();
    });
    auto fetch = std::make_shared<FetchOperation>(Token{}, std::move(parameters), std::move(chain));
    *owner = fetch;
    fetch->log(LogLevel::info, "Fetching refs for " + workdirName(fetch->parameters.repo.get()));
    return fetch;
}

bool FetchOperation::needsListing() const {
    for (auto& branch : remoteBranches(parameters.repo.get(), parameters.remote)) {
        if (needsEscaping(branchShortName(git_reference_name(branch.get()), parameters.remote.name))) return true;
    }
    return false;
}

fundix::ResultOperationPtr<fundix::Unit> FetchOperation::fetchInOneRun() {
    const std::string& remoteName = parameters.remote.name;
    removeRemoteLockFiles(parameters.repo.get(), remoteName);
    auto run = std::make_shared<GitNetworkOperation>(
        GitNetworkOperation::remoteArguments("fetch", {"--prune", "--no-tags", "--progress"}, parameters.remote,
                                             {"+refs/heads/*:refs/remotes/" + remoteName + "/*"}),
        parameters);
    std::weak_ptr<FetchOperation> weakSelf = std::static_pointer_cast<FetchOperation>(shared_from_this());
    std::weak_ptr<GitNetworkOperation> weakRun = run;
    return run->thenOrCancel([weakSelf, weakRun]() -> fundix::ResultOperationPtr<fundix::Unit> {
        auto self = weakSelf.lock();
        auto done = weakRun.lock();
        if (!self || !done) return nullptr;
        return self->afterOneRun(done->performDuration());
    });
}

fundix::ResultOperationPtr<fundix::Unit> FetchOperation::afterOneRun(double duration) {
    log(LogLevel::info, "fetch complete in " + secondsText(duration));
    git_repository* repo = parameters.repo.get();
    const std::string& remoteName = parameters.remote.name;
    bool escaping = false;
    std::string heads;
    for (auto& branch : remoteBranches(repo, parameters.remote)) {
        std::string shortName = branchShortName(git_reference_name(branch.get()), remoteName);
        if (!fundix::isValidUTF8(shortName)) {
            // No part of the system can name it; as a listed ref of that kind, it is left out.
            log(LogLevel::warning, "Skipped branch whose name is not UTF-8: " + printable(shortName));
            git_reference_delete(branch.get());
            continue;
        }
        // A symbolic one (a clone's "HEAD") names no branch of the remote: the listed fetch drops it too.
        if (git_reference_type(branch.get()) != GIT_REFERENCE_DIRECT) {
            git_reference_delete(branch.get());
            continue;
        }
        escaping = escaping || needsEscaping(shortName);
        if (!heads.empty()) heads += ", ";
        heads += shortName + "@" + oidText(*git_reference_target(branch.get()));
    }
    log(LogLevel::info, "fetched heads: [" + heads + "]");
    // The run stored such branches under their own names; the listed fetch moves them to escaped ones.
    if (escaping) return fetchListed(duration);
    if (parameters.timingCallback) parameters.timingCallback(duration);
    return fundix::success();
}

fundix::ResultOperationPtr<fundix::Unit> FetchOperation::fetchListed(double earlier) {
    auto listing = std::make_shared<GitNetworkOperation>(
        GitNetworkOperation::remoteArguments("ls-remote", {}, parameters.remote), parameters);
    std::weak_ptr<FetchOperation> weakSelf = std::static_pointer_cast<FetchOperation>(shared_from_this());
    std::weak_ptr<GitNetworkOperation> weakListing = listing;
    return listing->thenOrCancel(
        [weakSelf, weakListing, earlier](const cli::Bytes& output) -> fundix::ResultOperationPtr<fundix::Unit> {
            auto self = weakSelf.lock();
            auto run = weakListing.lock();
            if (!self || !run) return nullptr;
            return self->afterListing(output, run->performDuration(), earlier);
        });
}

fundix::ResultOperationPtr<fundix::Unit> FetchOperation::afterListing(const std::string& output, double listingDuration,
                                                                      double earlier) {
    log(LogLevel::info, "ls-remote complete in " + secondsText(listingDuration));
    listingDuration += earlier;

    // Line by line: one ref name that is not UTF-8 must not keep every other branch from being fetched.
    std::vector<RemoteRefItem> heads;
    bool anyLine = false, anyText = false;
    std::string_view rest = output;
    while (!rest.empty()) {
        auto newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        if (!line.empty()) {
            anyLine = true;
            if (!fundix::isValidUTF8(line)) {
                log(LogLevel::warning, "Skipped ls-remote line that is not UTF-8: " + printable(line));
            } else {
                anyText = true;
                if (auto item = RemoteRefItem::parse(line)) heads.push_back(std::move(*item));
            }
        }
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    // A listing that is not text is no listing: fetching nothing would pass for an up-to-date repository.
    if (anyLine && !anyText) throw fundix::RunError::corruptedOutput();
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
        if (item.name().kind() != tessel::RefName::Name::branch) continue;
        const auto& name = item.name().shortName();
        auto local = RemoteRefItem::fetch(std::nullopt, tessel::RefName::branch(name), false, true);
        // A name the remote lists but git refuses ("a:b" would even read as a refspec of its own)
        // must not keep every other branch from being fetched.
        if (!isValidReferenceName(item.name().remoteName()) || !isValidReferenceName(local.localName(remoteName))) {
            log(LogLevel::warning, "Skipped branch whose name git refuses: " + printable(name));
            continue;
        }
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
