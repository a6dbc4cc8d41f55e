#pragma once
// What a download makes of the rows asked: the unselected rows they need, and the chains they run in,
// a row before the row that takes the path it frees. Both follow the rows asked: a row that frees and
// takes no path is planned on its own without a look at any other row.

#include <map>
#include <set>
#include <utility>

#include <tesselmodel/Identifier.h>

#include "tesselcore/FileActions/ChainedFileAction.h"
#include "tesselcore/Sync/SyncSelection.h"

namespace tesselcore {

// The first step of a chain and what follows it.
using DownloadStep = std::pair<ChainedFileAction, DownloadFilesPostflightAction>;

// The unselected rows the selection needs (the forward dependencies of each selected row).
std::set<tessel::FileId> downloadDependencies(const std::map<tessel::FileId, SyncItem>& selection, const std::map<tessel::FileId, SyncItem>& items,
                                              const SyncPathIndex& index);

// The chains of the selection, each under the id of the row whose step comes first. A cycle of
// renames (two rows or more) is broken by moving its first row aside to a temporary name.
std::map<tessel::FileId, DownloadStep> planDownload(std::map<tessel::FileId, SyncItem> selection, const SyncPathIndex& index);

}  // namespace tesselcore
