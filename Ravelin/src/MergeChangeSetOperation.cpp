/*
 * Works out what two commits changed since their histories parted, with file identities that match
 * across both sides. mergeChangeSet walks the target's own commits, then the source's, and then
 * the shared history for as long as identities are missing. A ChangeHandler for each side travels
 * with the walk: it sits in a map under the commit it waits for, takes in that commit's changes
 * and moves on to the first parent. Files can hold promises of an identity that are settled later,
 * so the two change lists are read out at the end.
 */
#include "ravelin/MergeChangeSetOperation.h"

#include <fundix/Assert.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/ChangeHandler.h"
#include "ravelin/ChangeSet.h"
#include "ravelin/RepoLookups.h"

namespace ravelin {
namespace {

using fundix::LogLevel;
using fundix::SHA;

SHA shaOf(const git_oid& id) { return SHA(oidText(id)); }

std::string describe(const PromiseMap& files) {
    // Log text, with "?" for a file whose promise is not resolved yet.
    std::string text = "[";
    for (const auto& [path, promise] : files)
        text += (text.size() > 1 ? ", " : "") + path.text() + ": " + (promise->fileId() ? promise->fileId()->rawValue : "?");
    return text + "]";
}

// Every walk follows first parents only; the shared history is walked in topological order.
void resetWalk(git_revwalk* walk, bool topological) {
    // The reset drops earlier pushes and hides, so the caller must push its starting commits anew.
    gitCheck(git_revwalk_reset(walk));
    gitCheck(git_revwalk_sorting(walk, topological ? GIT_SORT_TOPOLOGICAL : GIT_SORT_NONE));
    git_revwalk_simplify_first_parent(walk);
}

git_oid oidOf(const SHA& sha) { return oidFromText(sha.rawValue); }

}  // namespace

GitCommit lookUpCommit(const tessel::CommitLink& link, git_repository* repository) {
    git_oid id = commitOID(repository, link);
    git_commit* commit = nullptr;
    gitCheck(git_commit_lookup(&commit, repository, &id));
    return GitCommit(commit);
}

tessel::MergeModificationChangeSet mergeChangeSet(git_repository* repository, const MergeChangeSetArgs& args,
                                                  const ChangeSetReader& readChangeSet,
                                                  const fundix::ResultOperationBase* logger) {
    // The logger may be null; the text is built by the callback, so nothing is formatted then.
    auto log = [&](LogLevel level, const std::function<std::string()>& line) {
        if (logger) logger->log(level, line);
    };
    GitCommit sourceCommit = lookUpCommit(args.source, repository);
    GitCommit targetCommit = lookUpCommit(args.target, repository);
    const SHA sourceSHA = shaOf(*git_commit_id(sourceCommit.get()));
    const SHA targetSHA = shaOf(*git_commit_id(targetCommit.get()));
    log(LogLevel::info, [&] { return "Get Merge ChangeSet: from source: " + sourceSHA.rawValue + " target: " + targetSHA.rawValue; });
    // Equal commits have no changes on either side, and both parents are that commit itself.
    if (sourceSHA == targetSHA) return tessel::MergeModificationChangeSet({}, {}, sourceSHA, {}, {}, targetSHA);

    git_revwalk* rawWalk = nullptr;
    gitCheck(git_revwalk_new(&rawWalk, repository));
    GitRevwalk walk(rawWalk);

    // The promises still without identity; resolving one takes it out.
    auto pending = std::make_shared<std::set<FileIdPromisePtr, FileIdPromiseLess>>();
    // The callbacks hold the set weakly: the set owns the promises and each promise owns its
    // callback, so a strong pointer would close a cycle and keep unresolved promises alive.
    NewFileId factory = [weakPending = std::weak_ptr(pending)](const fundix::FilePath& path, const SHA& revision, bool) {
        auto promise = FileIdPromise::make(path, revision, [weakPending](FileIdPromise& resolved) {
            if (auto set = weakPending.lock()) set->erase(resolved.shared_from_this());
        });
        if (auto set = weakPending.lock()) set->insert(promise);
        return promise;
    };
    // The target starts from the identities the caller passed in; the source starts with none.
    auto targetHandler = ChangeHandler::withTargetFiles(args.targetFiles, tessel::BranchId::make(), factory);
    auto sourceHandler = std::make_shared<ChangeHandler>(PromiseMap{}, tessel::BranchId::make(), factory);
    log(LogLevel::verbose, [&] { return "files: " + describe(targetHandler->files()); });

    // Keyed by the commit each handler waits for. The walk takes a handler out at its commit and
    // puts it back under the parent.
    HandlerMap handlers{{targetSHA, targetHandler}, {sourceSHA, sourceHandler}};
    std::map<SHA, std::int64_t> visitOrder;
    // Stays at the target itself if the target has no commits of its own, so targetParent is then
    // the target.
    SHA lastParent = targetSHA;
    SHA targetParent, sourceParent;
    ChangeHandler::FilesPromise originalTargetFiles, originalSourceFiles;
    enum class State { initial, targetCommits, sourceCommits, resolution } state = State::initial;
    // Set at the first shared commit handled, which keeps the walk from being set up again on
    // later rounds.
    std::optional<SHA> startingFrom;

    while (true) {
        if (state == State::initial) {
            log(LogLevel::verbose, [&] { return "starting with " + targetSHA.rawValue + " hiding " + sourceSHA.rawValue; });
            resetWalk(walk.get(), false);
            git_oid target = oidOf(targetSHA), source = oidOf(sourceSHA);
            gitCheck(git_revwalk_push(walk.get(), &target));
            gitCheck(git_revwalk_hide(walk.get(), &source));
            state = State::targetCommits;
        } else if (state == State::resolution) {
            // With every identity known, older history is not needed, so the walk ends early.
            if (pending->empty()) break;
            if (!startingFrom) {
                resetWalk(walk.get(), true);
                // Starts from the commits the handlers wait at. In topological order a commit
                // comes after its descendants, so both sides can arrive before it is handled.
                for (const auto& [sha, handler] : handlers) {
                    git_oid id = oidOf(sha);
                    gitCheck(git_revwalk_push(walk.get(), &id));
                }
            }
        }

        bool processed = false;
        git_oid id;
        while (!processed && !handlers.empty()) {
            int rc = git_revwalk_next(&id, walk.get());
            if (rc == GIT_ITEROVER) break;
            gitCheck(rc);
            SHA sha = shaOf(id);
            // The size is read before the insertion, so commits are numbered 0, 1, 2; a commit met
            // again keeps its first number.
            visitOrder.try_emplace(sha, static_cast<std::int64_t>(visitOrder.size()));
            git_commit* raw = nullptr;
            gitCheck(git_commit_lookup(&raw, repository, &id));
            GitCommit commit(raw);
            log(LogLevel::verbose, [&] {
                const char* message = git_commit_message(raw);
                return "got " + sha.rawValue + " - " + (message ? message : "<nil>");
            });
            auto node = handlers.extract(sha);
            if (node.empty()) {
                FUNDIX_ASSERT(false, "unexpected " + sha.rawValue);
                continue;
            }
            ChangeHandlerPtr handler = std::move(node.mapped());
            std::optional<SHA> mergeParent;
            // Parent 1 is the merged-in side, which a first-parent walk does not follow; the
            // handler is told of it.
            if (git_commit_parentcount(raw) >= 2) mergeParent = shaOf(*git_commit_parent_id(raw, 1));
            handler->handle(sha, mergeParent, readChangeSet(raw, args.filter, logger), logger, handlers);
            if (git_commit_parentcount(raw) >= 1) {
                SHA parent = shaOf(*git_commit_parent_id(raw, 0));
                log(LogLevel::verbose, [&] { return "moving to " + parent.rawValue; });
                // Creates an empty slot if nothing waits at the parent. If the other side already
                // waits there, moveInto is given that handler.
                handler->moveInto(handlers[parent]);
                lastParent = parent;
            }
            if (state == State::resolution && !startingFrom) startingFrom = sha;
            processed = true;
        }
        // One commit per round, so that pending is tested again before each shared commit.
        if (processed) continue;

        if (state == State::targetCommits) {
            targetParent = lastParent;
            log(LogLevel::verbose, [&] {
                return "target commits finished at " + targetParent.rawValue + ", enumerating " + sourceSHA.rawValue +
                       " hiding " + targetSHA.rawValue;
            });
            // The snapshot is taken here, before the shared history reaches the handler. It holds
            // promises, so its identities can still be filled in later.
            originalTargetFiles = targetHandler->filesPromise();
            targetHandler->markComplete();
            log(LogLevel::verbose, [&] { return "original target files: " + describe(originalTargetFiles.files); });
            resetWalk(walk.get(), false);
            git_oid target = oidOf(targetSHA), source = oidOf(sourceSHA);
            gitCheck(git_revwalk_push(walk.get(), &source));
            gitCheck(git_revwalk_hide(walk.get(), &target));
            state = State::sourceCommits;
            // Restarted for the source: without commits of its own, sourceParent is the source
            // itself.
            lastParent = sourceSHA;
        } else if (state == State::sourceCommits) {
            sourceParent = lastParent;
            log(LogLevel::verbose, [&] {
                std::string keys;
                for (const auto& [sha, handler] : handlers) keys += (keys.empty() ? "" : ", ") + sha.rawValue;
                return "source commits finished at " + sourceParent.rawValue + ", enumerating [" + keys + "] topologically";
            });
            originalSourceFiles = sourceHandler->filesPromise();
            sourceHandler->markComplete();
            log(LogLevel::verbose, [&] { return "original source files: " + describe(originalSourceFiles.files); });
            state = State::resolution;
        } else {
            // Files whose history ran out without an identity are new.
            auto left = *pending;
            // Resolving erases from pending, hence the copy; the loop would otherwise lose the
            // element it stands on.
            for (const auto& promise : left) promise->resolve(tessel::FileId::make());
            break;
        }
    }

    // Read out only now, when the promises have been settled and visitOrder is complete.
    auto source = sourceHandler->modificationRefs(visitOrder);
    auto sourceFiles = originalSourceFiles.fileIds();
    auto target = targetHandler->modificationRefs(visitOrder);
    auto targetFiles = originalTargetFiles.fileIds();
    return tessel::MergeModificationChangeSet(std::move(source), std::move(sourceFiles), sourceParent, std::move(target),
                                              std::move(targetFiles), targetParent);
}

MergeChangeSetOperation::MergeChangeSetOperation(GetRepo getRepo, std::string projectId, MergeChangeSetArgs args)
    : ReplicatableRepoOperation(std::move(getRepo), std::move(projectId),
                                tessel::DisplayId::command(tessel::Command::getMergeChangeSet), true),
      args_(std::move(args)) {}

tessel::MergeModificationChangeSet MergeChangeSetOperation::executeSync() {
    SharedRepository repository = getRepo();
    auto read = [](git_commit* commit, const tessel::FilePathFilter& filter, const fundix::ResultOperationBase* logger) {
        return changeSet(commit, filter, logger);
    };
    return mergeChangeSet(repository.get(), args_, read, this);
}

}  // namespace ravelin
