/*
 * Works out what a commit changed, first from the trailers of its message and, if these yield
 * nothing, from the files that differ from its first parent. Each trailer is matched by the
 * pattern for its key, its paths are unescaped, and its claim is checked against the commit's tree
 * or the parent's before it counts. Claims that fail the check go to the rejection callback and do
 * not stop the rest. Both routes end in contained, so a returned set has passed the containment
 * rule.
 */
#include <ravelin/ChangeSet.h>

#include <fundix/ContainedPath.h>
#include <fundix/Regex.h>
#include <tesselmodel/CommitItem.h>
#include <tesselmodel/RepoError.h>
#include <tesselmodel/TrailerKey.h>

#include "ravelin/CommitTrailers.h"
#include "ravelin/RevisionCache.h"
#include "ravelin/TreeLookup.h"

namespace ravelin {
namespace {

using fundix::FilePath;
using tessel::RepoError;
using tessel::TrailerKey;

// A quoted path: characters other than a quote or a backslash, a backslash escaping any one.
const fundix::Regex& pathPattern() {
    static const fundix::Regex re(R"re(^"?([^"\\]*(?:\\.[^"\\]*)*)"?.*$)re");
    return re;
}
const fundix::Regex& pathFromPattern() {
    static const fundix::Regex re(
        R"re(^"([^"\\]*(?:\\.[^"\\]*)*)"(?:\s?from\s?"([^"\\]*(?:\\.[^"\\]*)*)")?.*$)re");
    return re;
}
// Both groups are mandatory here, unlike the optional source in pathFromPattern; the copied and
// renamed cases depend on this when they dereference the second path without a test.
const fundix::Regex& pathToPattern() {
    static const fundix::Regex re(R"re(^"([^"\\]*(?:\\.[^"\\]*)*)"\s?to\s?"([^"\\]*(?:\\.[^"\\]*)*)".*$)re");
    return re;
}

const fundix::Regex& patternOf(TrailerKey key) {
    switch (key) {
        case TrailerKey::added: return pathFromPattern();
        case TrailerKey::copied:
        case TrailerKey::renamed: return pathToPattern();
        case TrailerKey::modified:
        case TrailerKey::removed: return pathPattern();
    }
    return pathPattern();
}

// None when the group took no part in the match, as with an added trailer that names no source.
std::optional<FilePath> group(const std::string& value, const fundix::RegexMatch& match, std::size_t index) {
    if (index >= match.ranges.size() || !match.ranges[index].found()) return std::nullopt;
    return FilePath(tessel::unescapedTrailerPath(fundix::substring(value, match.ranges[index])));
}

// A null tree, as for the parent of a root commit, holds nothing, and a failing read counts as
// absent instead of ending the whole change set.
bool isPresent(const git_tree* tree, const FilePath& path) {
    if (tree == nullptr) return false;
    try {
        return resolvedPath(tree, path).has_value();
    } catch (const GitLibraryError&) {
        return false;
    }
}

std::string quoted(const FilePath& path) { return "\"" + path.text() + "\""; }

// Items whose paths fail the containment rule are dropped, each reported once: callers act on the
// paths of a change set as places in the working folder.
tessel::CommitChangeSet contained(tessel::CommitChangeSet changes, const std::function<void(std::string)>& report) {
    auto refused = [&](const FilePath& path) {
        try {
            fundix::checkedComponents(path.text());
            return false;
        } catch (const fundix::PathEscapesFolderError& e) {
            report("File " + quoted(path) + " dropped from the change set: " + e.reason());
            return true;
        }
    };
    // An item with two paths is dropped whole when either is refused; the test stops at the first
    // refused path, which keeps it to one report.
    std::erase_if(changes.added, [&](const tessel::AddedFile& f) { return refused(f.path) || (f.from && refused(*f.from)); });
    std::erase_if(changes.modified, refused);
    std::erase_if(changes.renamed, [&](const tessel::Rename& r) { return refused(r.from()) || refused(r.to()); });
    std::erase_if(changes.deleted, refused);
    return changes;
}


}  // namespace

tessel::CommitChangeSet changeSet(const git_commit* commit, const std::optional<tessel::FilePathFilter>& filter,
                                  const fundix::ResultOperationBase* operation) {
    // An empty callback makes every report a no-op.
    if (operation == nullptr) return changeSet(commit, filter, TrailerRejection());
    return changeSet(commit, filter, [operation](const RepoError& e) { operation->log(fundix::Error(e)); });
}

tessel::CommitChangeSet changeSet(const git_commit* commit, const std::optional<tessel::FilePathFilter>& filter,
                                  const TrailerRejection& rejected) {
    auto report = [&rejected](std::string text) {
        if (rejected) rejected(RepoError::trailerError(std::move(text)));
    };
    RevisionCache& cache = RevisionCache::shared();
    tessel::CommitChangeSet result;
    GitTree tree = cache.tree(commit);
    if (!tree) throw RepoError::noTree(oidText(*git_commit_id(commit)));
    // This vector owns the parents, so it must outlive the raw parent pointer taken from it. Only
    // the first parent is compared, also for a merge.
    std::vector<GitCommit> parents = cache.parents(commit);
    const git_commit* parent = parents.empty() ? nullptr : parents.front().get();
    GitTree parentTree = parent ? cache.tree(parent) : nullptr;

    for (const MessageTrailer& trailer : messageTrailers(git_commit_message(commit))) {
        auto key = tessel::fromRawValue<TrailerKey>(trailer.key);
        if (!key) {
            report("Unsupported trailer key \"" + trailer.key + "\"");
            continue;
        }
        auto match = patternOf(*key).firstMatch(trailer.value);
        // A value that does not fit its key's pattern is skipped without a report, for example an
        // added trailer whose path has no quotes.
        if (!match) continue;
        // For an added trailer, "b.txt" from "a.txt" gives first = b.txt and second = a.txt; for a
        // copied one, "a.txt" to "b.txt" gives them the other way round, hence the swapped
        // arguments below.
        FilePath first = *group(trailer.value, *match, 1);
        std::optional<FilePath> second = group(trailer.value, *match, 2);

        switch (*key) {
            case TrailerKey::added:
                if (isPresent(tree.get(), first)) {
                    result.added.insert(tessel::AddedFile{first, second});
                } else {
                    report("File " + quoted(first) + " marked as `ADDED` is missing from the Commit Tree");
                }
                break;
            case TrailerKey::copied:
                if (isPresent(tree.get(), *second)) {
                    result.added.insert(tessel::AddedFile{*second, first});
                } else {
                    report("File " + quoted(*second) + " marked as `COPIED` is missing from the Commit Tree");
                }
                break;
            case TrailerKey::renamed:
                if (isPresent(tree.get(), *second)) {
                    result.renamed.insert(tessel::Rename(first, *second));
                } else {
                    report("File " + quoted(*second) + " marked as `RENAMED` from " + quoted(first) +
                                          " is missing from the Commit Tree");
                }
                break;
            case TrailerKey::modified:
                if (isPresent(parentTree.get(), first)) {
                    result.modified.insert(first);
                } else {
                    report(
                           "File " + quoted(first) + " marked as `MODIFIED` is missing from the Parent Commit Tree");
                }
                break;
            case TrailerKey::removed:
                if (isPresent(parentTree.get(), first)) {
                    result.deleted.insert(first);
                } else {
                    report(
                           "File " + quoted(first) + " marked as `REMOVED` is missing from the Parent Commit Tree");
                }
                break;
        }
    }
    // One accepted trailer is enough to skip the comparison with the parent. The test precedes
    // contained, so a set whose items are all refused there is returned empty and does not fall
    // through to that comparison.
    if (!result.isEmpty()) return contained(std::move(result), report);

    auto changed = cache.files(commit, parent, git_commit_owner(commit));
    // The result is still empty here: without accepted trailers and without a filter the change
    // set has no items.
    if (!filter) return contained(std::move(result), report);
    for (const std::string& text : *changed) {
        auto path = filter->matchingPath(FilePath(text), false);
        if (!path) continue;
        // Present in both trees means modified, in the parent only deleted, anything else added.
        // Renames are not detected on this route: a file moved from a.txt to b.txt comes out as
        // a.txt deleted and b.txt added, if the filter accepts both.
        bool inParent = isPresent(parentTree.get(), *path);
        if (inParent && isPresent(tree.get(), *path)) {
            result.modified.insert(*path);
        } else if (inParent) {
            result.deleted.insert(*path);
        } else {
            result.added.insert(tessel::AddedFile{*path, std::nullopt});
        }
    }
    return contained(std::move(result), report);
}

}  // namespace ravelin
