#pragma once
// The sync screen's model of one project: its rows by file, the commit comment offered for an
// upload, the screen's flags, the change counts, an error to show and the upload's progress. The
// application state keeps one per project, boxed; nothing persists it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/Box.h>
#include <fundix/Error.h>
#include <store/StoreKVC.h>
#include <tesselmodel/Identifier.h>

#include "tesselcore/FileActions/DownloadRecords.h"
#include "tesselcore/Sync/SyncItem.h"
#include "tesselcore/Sync/SyncRows.h"

namespace tesselcore {

class _ProjectSyncModel {
public:
    static constexpr std::string_view typeName = "_ProjectSyncModel";

    // A model with every field but the two given at its default, as the sync reducer makes one.
    _ProjectSyncModel(tessel::ProjectId id, std::string projectName) : projectName(std::move(projectName)), id_(std::move(id)) {}

    // The stand-in for a model that does not exist (`Box<_ProjectSyncModel>::empty()`): no items, the
    // comment not editable, and an `EmptyModelError` to show.
    static _ProjectSyncModel empty();

    const tessel::ProjectId& id() const { return id_; }
    bool isActive = false;
    std::string projectName;
    std::optional<std::string> defaultComment;
    bool isDefaultCommentEditingEnabled = true;
    bool isUploadEnabled = true;
    bool isLoading = false;
    bool isUpToDate = true;
    std::int64_t localChanges = 0;
    std::int64_t remoteChanges = 0;
    SyncRows items;
    std::optional<fundix::Error> error;
    std::optional<ProgressModel> uploadProgress;

    // "isUpToDate", "error", "defaultComment", "isDefaultCommentEditingEnabled" and
    // "isUploadEnabled", all writable; any other key gives no path.
    static std::optional<store::KVCKeyPath> kvcKeyPath(std::string_view key);

private:
    tessel::ProjectId id_;
};

using ProjectSyncModel = fundix::Box<_ProjectSyncModel>;

// The host's model: the seven given fields, the others at their defaults (upload enabled, not
// loading, no changes counted, no error, no upload progress).
ProjectSyncModel makeProjectSyncModel(tessel::ProjectId id, bool isActive, std::string projectName, std::optional<std::string> defaultComment,
                                      bool isDefaultCommentEditingEnabled, bool isUpToDate, SyncRows items);

// One line per model and row, for test failures and logs.
std::string debugDescription(const _ProjectSyncModel& model);
std::string debugDescription(const std::optional<ProjectSyncModel>& model);

}  // namespace tesselcore
