#include <ravelin/CheckoutOperation.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include <fundix/Log.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/RepoErrorMapping.h"
#include "ravelin/RepoLookups.h"
#include "ravelin/RevisionCache.h"
#include "ravelin/TreeLookup.h"

namespace ravelin {
namespace {

using tessel::RepoError;

struct Level {
    std::string name;  // empty for the root
    GitObject object;
};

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
    const char* workdirText = git_repository_workdir(repo);
    if (workdirText == nullptr) throw RepoError(RepoError::Name::bareRepo);
    if (path.components().empty()) throw RepoError(RepoError::Name::invalidOperation);
    const fundix::URL workdir = fundix::URL::fileURL(workdirText, true);
    // The containment check comes before anything on disk is removed or written.
    const fundix::URL destination = fundix::URL::inFolder(workdir, path.text());
    const std::string commitId = oidText(*git_commit_id(commit));

    GitTree root = RevisionCache::shared().tree(commit);
    if (!root) throw RepoError::noTree(commitId);
    std::vector<Level> levels;
    levels.push_back({"", duplicate(reinterpret_cast<const git_object*>(root.get()))});

    std::vector<std::string> components = path.components();
    std::string walked;
    for (const std::string& component : components) {
        checkCancelled();
        const auto* current = reinterpret_cast<const git_tree*>(levels.back().object.get());
        GitTreeEntry found = entry(current, fundix::FilePath(component));
        walked = walked.empty() ? component : walked + "/" + component;
        if (!found) throw RepoError::fileNotFound(fundix::FilePath(walked), fundix::SHA(commitId));
        git_object* object = nullptr;
        gitCheck(git_tree_entry_to_object(&object, repo, found.get()));
        levels.push_back({git_tree_entry_name(found.get()), GitObject(object)});
        if (git_object_type(object) != GIT_OBJECT_TREE) break;
    }

    // Bottom-up: each level becomes a tree holding only the level below it.
    Level child{levels.back().name, duplicate(levels.back().object.get())};
    for (std::size_t i = levels.size() - 1; i-- > 0;) {
        checkCancelled();
        if (git_object_type(levels[i].object.get()) != GIT_OBJECT_TREE) throw RepoError(RepoError::Name::invalidObjectRef);
        git_treebuilder* rawBuilder = nullptr;
        gitCheck(git_treebuilder_new(&rawBuilder, repo, reinterpret_cast<const git_tree*>(levels[i].object.get())));
        GitTreeBuilder builder(rawBuilder);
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

    const Level& last = levels.back();
    if (git_object_type(last.object.get()) == GIT_OBJECT_TREE) {
        const auto* folderTree = reinterpret_cast<const git_tree*>(last.object.get());
        std::filesystem::path folder = destination.path();
        std::error_code ec;
        std::vector<std::string> items;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, ec))) {
            std::filesystem::remove(folder, ec);  // a link in the folder's place is not the folder
        } else {
            for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                items.push_back(std::filesystem::relative(it->path(), folder, ec).generic_string());
            }
        }
        for (const std::string& item : items) {
            checkCancelled();
            bool kept = false;
            try {
                kept = static_cast<bool>(entry(folderTree, fundix::FilePath(item)));
            } catch (const GitLibraryError&) {
            }
            if (!kept) std::filesystem::remove_all(folder / item, ec);
        }
    }

    checkCancelled();
    if (callbacks.willCheckout) callbacks.willCheckout();
    checkCancelled();

    git_checkout_options options;
    gitCheck(git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION));
    // Only the path, literally, and never the index: the rest of the working folder is not ours.
    options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH | GIT_CHECKOUT_DONT_UPDATE_INDEX;
    char* pathText = checkoutPath.data();
    options.paths.strings = &pathText;
    options.paths.count = 1;
    std::function<void(double)> progress = callbacks.progress;
    options.progress_cb = reportProgress;
    options.progress_payload = &progress;
    gitCheck(git_checkout_tree(repo, child.object.get(), &options));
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
        gitCheck(git_object_lookup(&raw, repo.get(), &oid, GIT_OBJECT_ANY));
        GitObject object(raw);
        if (git_object_type(raw) != GIT_OBJECT_COMMIT) {
            throw RepoError::notCommit(std::string(git_object_type2string(git_object_type(raw))) + " " + oidText(oid));
        }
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
