/*
 * Puts one file or folder, as a commit holds it, into the working folder. executeSync resolves the
 * revision to a commit and calls checkout, which walks the commit's tree along the path, builds a
 * reduced tree holding nothing but that path, lets libgit2 write it to a staging folder and then
 * swaps the result into place. Cancellation is shared through two atomic flags:
 * operationCancelled_ is polled between steps and from libgit2's notifications, and isCheckingOut_
 * tells cancel that a checkout is about to write.
 */
#include <ravelin/CheckoutOperation.h>

#include <chrono>

#include <fundix/ContainedPath.h>
#include <fundix/Log.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/MaterialisableTree.h"
#include "ravelin/RepoErrorMapping.h"
#include "ravelin/RepoLookups.h"
#include "ravelin/RevisionCache.h"
#include "ravelin/TreeLookup.h"

namespace ravelin {
namespace {

using tessel::RepoError;

// One step of the walk from the root down; it owns a reference to its object, independent of the
// revision cache.
struct Level {
    std::string name;  // empty for the root
    GitObject object;
};

// Level keeps no entry mode, so the entries of the reduced tree get theirs from the object type
// alone.
git_filemode_t modeOf(git_object_t type) {
    switch (type) {
        case GIT_OBJECT_COMMIT: return GIT_FILEMODE_COMMIT;
        case GIT_OBJECT_TREE: return GIT_FILEMODE_TREE;
        case GIT_OBJECT_BLOB: return GIT_FILEMODE_BLOB;  // never executable, whatever the entry recorded
        case GIT_OBJECT_TAG: return GIT_FILEMODE_LINK;
        default: return GIT_FILEMODE_UNREADABLE;
    }
}

GitObject duplicate(const git_object* object) {
    git_object* copy = nullptr;
    gitCheck(git_object_dup(&copy, const_cast<git_object*>(object)));
    return GitObject(copy);
}

// A non-zero return makes libgit2 abandon the checkout and hand the same value back from
// git_checkout_tree, where GIT_EUSER is told apart from real failures.
int stopWhenCancelled(git_checkout_notify_t, const char*, const git_diff_file*, const git_diff_file*, const git_diff_file*,
                      void* payload) {
    const auto& isCancelled = *static_cast<const std::function<bool()>*>(payload);
    return isCancelled && isCancelled() ? GIT_EUSER : 0;
}

void reportProgress(const char*, size_t completed, size_t total, void* payload) {
    if (total == 0) return;
    const auto& progress = *static_cast<const std::function<void(double)>*>(payload);
    if (progress) progress(static_cast<double>(completed) / static_cast<double>(total));
}

}  // namespace

CheckoutOperation::CheckoutOperation(GetRepo getRepo, fundix::FilePath path, std::optional<fundix::SHA> revision)
    : fundix::ResultOperation<fundix::URL>(fundix::defaultLogger(), std::make_shared<fundix::OperationProgress>()),
      getRepo(std::move(getRepo)),
      path(std::move(path)),
      revision(std::move(revision)) {}

// Once isCheckingOut_ is set, raising the flag is all that happens here; the running checkout
// notices it and ends by throwing the cancelled error. The flag must be stored before
// isCheckingOut_ is read, as the counterpart of the check after willCheckout.
void CheckoutOperation::cancel() {
    operationCancelled_.store(true);
    if (isCheckingOut_.load()) return;
    fundix::ResultOperation<fundix::URL>::cancel();
}

fundix::URL CheckoutOperation::checkout(git_repository* repo, const fundix::FilePath& path, const git_commit* commit,
                                        const Callbacks& callbacks) {
    auto checkCancelled = [&] {
        if (callbacks.isCancelled && callbacks.isCancelled()) throw fundix::RunError::cancelled();
    };
    // A bare repository has no working folder, and libgit2 returns null for it.
    const char* workdirText = git_repository_workdir(repo);
    if (workdirText == nullptr) throw RepoError(RepoError::Names::bareRepo);
    if (path.components().empty()) throw RepoError(RepoError::Names::invalidOperation);
    const fundix::URL workdir = fundix::URL::fileURL(workdirText, true);
    // The containment check comes before anything on disk is removed or written.
    const fundix::URL destination = fundix::URL::inFolder(workdir, path.text());
    const std::string commitId = oidText(*git_commit_id(commit));

    GitTree root = RevisionCache::shared().tree(commit);
    if (!root) throw RepoError::noTree(commitId);
    // Links and submodules on the way or inside, and names git would refuse, never reach the disk.
    requireMaterialisable(repo, root.get(), path);
    std::vector<Level> levels;
    levels.push_back({"", duplicate(reinterpret_cast<const git_object*>(root.get()))});

    std::vector<std::string> components = path.components();
    std::string walked;
    for (const std::string& component : components) {
        checkCancelled();
        const auto* current = reinterpret_cast<const git_tree*>(levels.back().object.get());
        GitTreeEntry found = entry(current, fundix::FilePath(component));
        // Collects the path so far, so that when b is missing from a/b/c the error names a/b.
        walked = walked.empty() ? component : walked + "/" + component;
        if (!found) throw RepoError::fileNotFound(fundix::FilePath(walked), fundix::SHA(commitId));
        git_object* object = nullptr;
        gitCheck(git_tree_entry_to_object(&object, repo, found.get()));
        // The name comes from the tree entry, not from the request, because the look-up also
        // accepts another Unicode spelling of it.
        levels.push_back({git_tree_entry_name(found.get()), GitObject(object)});
        // Stopping at the first object that is not a tree keeps the cast at the top of the loop
        // valid.
        if (git_object_type(object) != GIT_OBJECT_TREE) break;
    }

    // Bottom-up: each level becomes a tree holding only the level below it.
    Level child{levels.back().name, duplicate(levels.back().object.get())};
    // The index starts at the second last level and ends at the root. For a/b.txt the levels are
    // root, a and b.txt: i = 1 writes a tree a holding just b.txt, i = 0 writes a root holding
    // just that a, and child ends up as the reduced root.
    for (std::size_t i = levels.size() - 1; i-- > 0;) {
        checkCancelled();
        if (git_object_type(levels[i].object.get()) != GIT_OBJECT_TREE) throw RepoError(RepoError::Names::invalidObjectRef);
        git_treebuilder* rawBuilder = nullptr;
        gitCheck(git_treebuilder_new(&rawBuilder, repo, reinterpret_cast<const git_tree*>(levels[i].object.get())));
        GitTreeBuilder builder(rawBuilder);
        // The builder starts with all entries of the folder; clearing it drops the siblings, so
        // the checkout below has nothing but the path to write.
        gitCheck(git_treebuilder_clear(rawBuilder));
        gitCheck(git_treebuilder_insert(nullptr, rawBuilder, child.name.c_str(), git_object_id(child.object.get()),
                                        modeOf(git_object_type(child.object.get()))));
        git_oid written;
        gitCheck(git_treebuilder_write(&written, rawBuilder));
        git_object* tree = nullptr;
        gitCheck(git_object_lookup(&tree, repo, &written, GIT_OBJECT_TREE));
        child = Level{levels[i].name, GitObject(tree)};
    }

    // The path as the tree writes it, down to where the walk ended.
    std::string checkoutPath;
    for (std::size_t i = 1; i < levels.size(); ++i) checkoutPath += (i > 1 ? "/" : "") + levels[i].name;

    // The new version is checked out into a hidden sibling and swapped in whole, so the old one stays
    // whole until then (a kill or a cancellation leaves it as it was), and what the revision lacks
    // under a folder is gone with the old version.
    fundix::AtomicPlacement placement(fundix::ContainedItem::resolve(workdir.path(), checkoutPath, true));
    // libgit2 recreates the whole path under this folder, so a/b.txt lands in wt/a/b.txt, the
    // place that placement.commit is given later.
    const std::string target = (placement.stagingFolder() / "wt").string();

    checkCancelled();
    if (callbacks.willCheckout) callbacks.willCheckout();
    // The second check closes a gap: willCheckout has just set isCheckingOut_, and a cancel that
    // came right before it raised the other flag first. Whichever way the two interleave, either
    // cancel sees the checkout or this check sees the cancellation.
    checkCancelled();

    git_checkout_options options;
    gitCheck(git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION));
    // Only the path, literally, and never the index.
    options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_RECREATE_MISSING | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH |
                                GIT_CHECKOUT_DONT_UPDATE_INDEX | GIT_CHECKOUT_DONT_WRITE_INDEX;
    options.target_directory = target.c_str();
    // The options hold bare pointers into checkoutPath, target, progress and the callbacks, so
    // these must stay alive and unchanged until git_checkout_tree returns.
    char* pathText = checkoutPath.data();
    options.paths.strings = &pathText;
    options.paths.count = 1;
    std::function<void(double)> progress = callbacks.progress;
    options.progress_cb = reportProgress;
    options.progress_payload = &progress;
    // libgit2 asks about every item before it writes any: a cancellation stops it there.
    options.notify_flags = GIT_CHECKOUT_NOTIFY_ALL;
    options.notify_cb = stopWhenCancelled;
    options.notify_payload = const_cast<std::function<bool()>*>(&callbacks.isCancelled);
    const int rc = git_checkout_tree(repo, child.object.get(), &options);
    if (rc == GIT_EUSER) throw fundix::RunError::cancelled();
    gitCheck(rc);
    // The last point at which a cancellation keeps the old version in place. One that arrives
    // during or after the swap leaves the new version there, although executeSync still throws the
    // cancelled error.
    checkCancelled();
    placement.commit("wt/" + checkoutPath);
    return destination;
}

fundix::URL CheckoutOperation::executeSync() {
    SharedRepository repo = getRepo();
    if (!revision) throw fundix::RunError::requirementNotSet("revision", __FILE__, __LINE__);
    try {
        log(fundix::LogLevel::info,
            [&] { return "Checkout " + path.text() + " at " + revision->rawValue + " in " + workdirName(repo.get()); });
        auto started = std::chrono::steady_clock::now();
        git_oid oid = oidFromText(revision->rawValue);
        git_object* raw = nullptr;
        // Any object type is accepted at first, so that the id of a tree or tag gives an error
        // naming its type and not a failed look-up.
        gitCheck(git_object_lookup(&raw, repo.get(), &oid, GIT_OBJECT_ANY));
        GitObject object(raw);
        if (git_object_type(raw) != GIT_OBJECT_COMMIT) {
            throw RepoError::notCommit(std::string(git_object_type2string(git_object_type(raw))) + " " + oidText(oid));
        }
        // Held weakly, so the callback does not keep the progress object alive and does nothing
        // once it is gone.
        std::weak_ptr<fundix::OperationProgress> weakProgress = progress();
        Callbacks callbacks{
            [weakProgress](double fraction) {
                if (auto p = weakProgress.lock()) p->setFraction(fraction);
            },
            [this] { return operationCancelled_.load(); },
            [this] { isCheckingOut_.store(true); },
        };
        fundix::URL url = checkout(repo.get(), path, reinterpret_cast<const git_commit*>(raw), callbacks);
        if (operationCancelled_.load()) throw fundix::RunError::cancelled();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        log(fundix::LogLevel::info,
            [&] { return "Sync: Checkout " + path.text() + " at " + revision->rawValue + " took " + std::to_string(seconds); });
        return url;
    } catch (const GitLibraryError& e) {
        log(fundix::LogLevel::error, [&] { return "Failed with " + e.description(); });
        throw repoError(e);
    }
}

}  // namespace ravelin
