#include <ravelin/LatestRevisionSearch.h>

#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>
#include <memory>
#include <vector>

#include <fundix/Error.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/TreeLookup.h"

namespace ravelin {
namespace {

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// The document a changed path belongs to: the path up to its first folder with the document
// extension. A view into `changed`, so that no text is made per changed path.
std::optional<std::string_view> documentOf(std::string_view changed) {
    static const std::string marker = [] {
        std::string text(".");
        text.append(fundix::sketchExt);
        text.push_back('/');
        return text;
    }();
    std::size_t at = changed.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t end = at + 1 + fundix::sketchExt.size();  // up to the "/" after the extension
    return changed.substr(0, end);
}

// Documents still without an answer, looked up by views of the changed paths.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using PendingSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

}  // namespace

std::string searchLatestRevision(const git_commit* start, const fundix::FilePath& path,
                                 const LatestRevisionSearch& search) {
    RevisionCache& cache = *search.cache;
    auto log = [&](fundix::LogLevel level, auto&& message) {
        if (search.log) search.log(level, message());
    };
    auto checkCancelled = [&] {
        if (search.isCancelled && search.isCancelled()) throw fundix::RunError::cancelled();
    };
    const std::string startId = oidText(*git_commit_id(start));

    if (auto cached = cache.revision(path, startId)) {
        log(fundix::LogLevel::verbose, [&] { return "Found cached revision " + *cached; });
        return *cached;
    }
    GitTree tree = cache.tree(start);
    std::optional<std::string> found = tree ? resolvedPath(tree.get(), path) : std::nullopt;
    if (!found) {
        log(fundix::LogLevel::verbose, [] { return std::string("File not found in tree"); });
        throw tessel::RepoError::fileNotFound(path, fundix::SHA(startId));
    }
    const fundix::FilePath document(*found);
    if (auto cached = cache.revision(document, startId)) {
        log(fundix::LogLevel::verbose, [&] { return "Found cached revision " + *cached; });
        return *cached;
    }

    // Paths here are written as in the tree, as the changed paths are, so plain texts compare.
    PendingSet pending;
    {
        std::set<fundix::FilePath> documents = paths(tree.get(), fundix::sketchExt);
        pending.reserve(documents.size());
        for (const fundix::FilePath& p : documents) pending.insert(p.text());
    }

    // The walk's record stands for an entry of each answer at every commit visited before it.
    std::shared_ptr<RevisionWalk> walk = cache.beginWalk();
    std::unordered_set<std::string> seen;
    std::optional<std::string> result;
    auto record = [&](const std::string& revision, const std::string& doc) {
        walk->record(revision, doc);
        if (!result && doc == document.text()) result = revision;
    };

    WalkTrees trees;  // each comparison's parent side, which the next one starts from
    GitCommit owned;  // the commit inspected, once past the start
    const git_commit* current = start;
    git_repository* repo = git_commit_owner(start);
    while (current != nullptr && !pending.empty()) {
        const std::string id = oidText(*git_commit_id(current));
        walk->visit(id);
        seen.insert(id);
        log(fundix::LogLevel::verbose, [&] { return "Inspecting " + id; });
        checkCancelled();

        // What the cache knows at this commit, asked once rather than path by path.
        for (const auto& [p, cached] : cache.revisions(id, walk.get())) {
            auto waiting = pending.find(p);
            if (waiting == pending.end()) continue;
            log(fundix::LogLevel::verbose, [&, &p = p, &cached = cached] {
                return "Found cached revision " + inQuotes(cached) + " for " + inQuotes(p) + " at " + inQuotes(id);
            });
            pending.erase(waiting);
            record(cached, p);
        }
        if (pending.empty()) break;

        std::vector<GitCommit> parents = cache.parents(current);
        GitCommit parent = parents.empty() ? nullptr : std::move(parents.front());
        checkCancelled();

        // Held here: another thread may evict the cache's entry while we read it.
        const std::shared_ptr<const ChangedPaths> changedPaths = cache.files(current, parent.get(), repo, &trees);
        for (const std::string& changed : *changedPaths) {
            auto doc = documentOf(changed);
            if (!doc) continue;
            if (auto waiting = pending.find(*doc); waiting != pending.end()) {
                std::string found = std::move(pending.extract(waiting).value());
                log(fundix::LogLevel::verbose, [&] { return "Found revision " + inQuotes(id) + " for " + inQuotes(found); });
                record(id, found);
            }
            if (pending.empty()) break;
        }
        checkCancelled();

        if (!parent || pending.empty()) break;
        const std::string parentId = oidText(*git_commit_id(parent.get()));
        log(fundix::LogLevel::verbose, [&] { return "Appending parent " + parentId; });
        // A first-parent chain never meets a commit twice; the check only guards a broken history.
        if (seen.contains(parentId)) break;
        owned = std::move(parent);
        current = owned.get();
    }

    if (!result) {
        log(fundix::LogLevel::info, [] { return std::string("File not found after going through the commit tree"); });
        throw tessel::RepoError::fileNotFound(document, fundix::SHA(startId));
    }
    return *result;
}

}  // namespace ravelin
