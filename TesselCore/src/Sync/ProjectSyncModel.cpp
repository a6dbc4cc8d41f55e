/*
 * Builds the sync model of one project, as a placeholder or from given values, exposes some of its
 * fields under string keys, and prints it for debugging.
 */
#include "tesselcore/Sync/ProjectSyncModel.h"

#include <sstream>

#include "tesselcore/Sync/SyncError.h"

namespace tesselcore {

// A placeholder on the empty project id. The error it carries marks it as such, as distinct from a
// project that merely has no rows.
_ProjectSyncModel _ProjectSyncModel::empty() {
    _ProjectSyncModel model(tessel::ProjectId::empty(), "");
    model.isDefaultCommentEditingEnabled = false;
    model.error = EmptyModelError();
    return model;
}

// Boxes a model built from the given values. Fields without a parameter here, such as the
// progress, the error and the change counts, keep their defaults.
ProjectSyncModel makeProjectSyncModel(tessel::ProjectId id, bool isActive, std::string projectName, std::optional<std::string> defaultComment,
                                      bool isDefaultCommentEditingEnabled, bool isUpToDate, SyncRows items) {
    _ProjectSyncModel model(std::move(id), std::move(projectName));
    model.isActive = isActive;
    model.defaultComment = std::move(defaultComment);
    model.isDefaultCommentEditingEnabled = isDefaultCommentEditingEnabled;
    model.isUpToDate = isUpToDate;
    model.items = std::move(items);
    return ProjectSyncModel(std::move(model));
}

// Only the keys listed here can be reached by name. Any other key gives nullopt, even when it is a
// real field such as isLoading, so a newly exposed field needs its own line.
std::optional<store::KVCKeyPath> _ProjectSyncModel::kvcKeyPath(std::string_view key) {
    if (key == "isUpToDate") return store::kvcKey(&_ProjectSyncModel::isUpToDate);
    if (key == "error") return store::kvcKey(&_ProjectSyncModel::error);
    if (key == "defaultComment") return store::kvcKey(&_ProjectSyncModel::defaultComment);
    if (key == "isDefaultCommentEditingEnabled") return store::kvcKey(&_ProjectSyncModel::isDefaultCommentEditingEnabled);
    if (key == "isUploadEnabled") return store::kvcKey(&_ProjectSyncModel::isUploadEnabled);
    return std::nullopt;
}

// Prints the fields on one line and then each row on an indented line of its own. Absent optionals
// appear as nil, so a missing comment and the literal comment "nil" look the same.
std::string debugDescription(const _ProjectSyncModel& model) {
    std::ostringstream out;
    out << "_ProjectSyncModel(id: " << model.id().rawValue << ", isActive: " << model.isActive << ", projectName: " << model.projectName
        << ", defaultComment: " << model.defaultComment.value_or("nil") << ", isDefaultCommentEditingEnabled: " << model.isDefaultCommentEditingEnabled
        << ", isUploadEnabled: " << model.isUploadEnabled << ", isLoading: " << model.isLoading << ", isUpToDate: " << model.isUpToDate
        << ", localChanges: " << model.localChanges << ", remoteChanges: " << model.remoteChanges
        << ", error: " << (model.error ? model.error->description() : "nil")
        << ", uploadProgress: " << (model.uploadProgress ? fundix::toJson(*model.uploadProgress).dump() : "nil") << ", items: [";
    for (const auto& [id, item] : model.items) out << "\n    " << debugDescription(*item);
    out << "])";
    return out.str();
}

// Lets callers print an optional model without testing it first.
std::string debugDescription(const std::optional<ProjectSyncModel>& model) { return model ? debugDescription(**model) : "nil"; }

}  // namespace tesselcore
