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
#include <vector>

#include <fundix/FilePath.h>
#include <tesselmodel/Identifier.h>

#include "tesselcore/Model/ProjectSyncModel.h"

namespace tesselcore {

// The path the row's change frees, and the path it takes.
std::optional<fundix::FilePath> sourcePath(const _SyncItem& item);
std::optional<fundix::FilePath> targetPath(const _SyncItem& item);

// Whether "get" may take a row in this state.
bool isDownloadableState(SyncItemState state);

enum class SyncPathKind { source, target };

// The rows of one model by section and derived path: the first row of the map's order wins.
class SyncPathIndex {
public:
    explicit SyncPathIndex(const std::map<tessel::FileId, SyncItem>& items);
    std::optional<tessel::FileId> find(SyncItemSection section, const fundix::FilePath& path, SyncPathKind by) const;

private:
    using Key = std::tuple<int, fundix::FilePath, int>;
    std::map<Key, tessel::FileId> first_;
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

}  // namespace tesselcore
