#pragma once
// Which rows of a sync screen belong together, which rows "get" and "upload" take, and the change
// counts. Two rows depend on each other when one frees a path (a rename's source, a removed
// document) that the other takes (a rename's target, an added or remote document). Lookups of a
// derived path go through an index made once per call, keeping the first row in the map's order, so
// a walk over many rows never scans the rows at every step. Paths are matched as `FilePath`s (one
// name in two normal forms is one path).

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fundix/FilePath.h>
#include <tesselmodel/Identifier.h>

#include "tesselcore/Sync/ProjectSyncModel.h"

namespace tesselcore {

// The path the row's change frees, and the path it takes.
std::optional<fundix::FilePath> sourcePath(const _SyncItem& item);
std::optional<fundix::FilePath> targetPath(const _SyncItem& item);

// Whether "get" may take a row in this state.
bool isDownloadableState(SyncItemState state);

enum class SyncPathKind { source, target };

// The rows of one model by section and derived path: the first row of the map's order wins. A table
// of one kind (sources or targets) is made over every row at the first look-up of that kind, so a
// question about rows that free and take no path reads no other row. The rows must stay unchanged
// while the index is in use, and an index serves one thread.
class SyncPathIndex {
public:
    explicit SyncPathIndex(const std::map<tessel::FileId, SyncItem>& items) : items_(items) {}
    std::optional<tessel::FileId> find(SyncItemSection section, const fundix::FilePath& path, SyncPathKind by) const;
    // Whether the table of that kind has been made.
    bool built(SyncPathKind kind) const { return tables_[static_cast<int>(kind)].has_value(); }

private:
    // Hashed: a project's rows are many, and an ordered table compared whole paths at every level.
    struct Key {
        int section;
        fundix::FilePath path;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    using Table = std::unordered_map<Key, tessel::FileId, KeyHash>;
    const Table& table(SyncPathKind kind) const;

    const std::map<tessel::FileId, SyncItem>& items_;
    mutable std::optional<Table> tables_[2];
};

// The unselected rows the row needs (the rows freeing the paths it takes, followed transitively
// within its section), in the order of the walk; `on` and `mixed` rows are passed through.
std::vector<tessel::FileId> forwardDependencies(const _SyncItem& item, const std::map<tessel::FileId, SyncItem>& items,
                                                const SyncPathIndex& index);
// The selected rows that need the row, the mirror walk.
std::vector<tessel::FileId> backwardDependents(const _SyncItem& item, const std::map<tessel::FileId, SyncItem>& items,
                                               const SyncPathIndex& index);

std::map<tessel::FileId, SyncItem> downloadSelection(const std::map<tessel::FileId, SyncItem>& items);
std::map<tessel::FileId, SyncItem> uploadSelection(const std::map<tessel::FileId, SyncItem>& items);
std::int64_t localChangeCount(const std::map<tessel::FileId, SyncItem>& items);
std::int64_t remoteChangeCount(const std::map<tessel::FileId, SyncItem>& items);
// Both counts in one walk over the rows, for a reader that needs both.
struct ChangeCounts {
    std::int64_t local = 0;
    std::int64_t remote = 0;
};
ChangeCounts changeCounts(const std::map<tessel::FileId, SyncItem>& items);
// The same from the section counts the rows keep, without a walk.
ChangeCounts changeCounts(const SyncRows& rows);

}  // namespace tesselcore
