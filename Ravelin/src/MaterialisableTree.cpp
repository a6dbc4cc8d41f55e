/*
 * Checks that a path in a revision, and what lies below it, can be written out as plain files and
 * folders. The path is followed component by component first; if it ends in a folder, the tree
 * below is walked until the first entry that is refused. Symbolic links, submodules and names that
 * are not one plain component raise PathEscapesFolderError.
 */
#include "ravelin/MaterialisableTree.h"

#include <fundix/ContainedPath.h>

#include "ravelin/TreeLookup.h"

namespace ravelin {
namespace {

// Null means the mode is accepted.
const char* refusalOf(git_filemode_t mode) {
    if (mode == GIT_FILEMODE_LINK) return "it is a symbolic link in the revision";
    if (mode == GIT_FILEMODE_COMMIT) return "it is a submodule in the revision";
    return nullptr;
}

struct WalkState {
    std::string refused;
    std::string reason;
};

int inspect(const char* root, const git_tree_entry* entry, void* payload) {
    auto& state = *static_cast<WalkState*>(payload);
    const std::string name = git_tree_entry_name(entry);
    const char* reason = refusalOf(git_tree_entry_filemode(entry));
    if (reason == nullptr && (name.find('/') != std::string::npos || !fundix::isContainedPath(name)))
        reason = "its name is not one plain path component";
    if (reason == nullptr) return 0;
    state.refused = std::string(root) + name;
    state.reason = reason;
    // A negative return stops the walk at this entry.
    return -1;
}

}  // namespace

void requireMaterialisable(git_repository* repo, const git_tree* root, const fundix::FilePath& path) {
    requireMaterialisable(repo, *git_tree_id(root), path);
}

void requireMaterialisable(git_repository* repo, const git_oid& root, const fundix::FilePath& path) {
    const std::vector<std::string> components = fundix::checkedComponents(path.text());
    const auto walk = keptWalk(repo, root, components);
    std::string walked;
    for (std::size_t i = 0; i < walk.size(); ++i) {
        walked += (i ? "/" : "") + components[i];
        if (const char* reason = refusalOf(walk[i].mode)) throw fundix::PathEscapesFolderError(walked, {}, reason);
        // A file has nothing below it to walk.
        if (walk[i].mode != GIT_FILEMODE_TREE) return;
    }
    // Fewer steps than components: the path does not resolve in full, so no tree is walked.
    if (walk.size() != components.size()) return;
    git_tree* raw = nullptr;
    gitCheck(git_tree_lookup(&raw, repo, components.empty() ? &root : &walk.back().id));
    GitTree tree(raw);
    WalkState state;
    int rc = git_tree_walk(tree.get(), GIT_TREEWALK_PRE, inspect, &state);
    // A refusal also makes the walk return an error, so it is reported before gitCheck would turn
    // that into a library error.
    if (!state.refused.empty()) throw fundix::PathEscapesFolderError(walked + "/" + state.refused, {}, state.reason);
    gitCheck(rc);
}

}  // namespace ravelin
