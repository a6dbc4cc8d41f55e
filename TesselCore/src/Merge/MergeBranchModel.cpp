/*
 * Builds the merge screen's model, maps key names to its observable fields and prints it for
 * debugging. The description goes from the branches and flags to the optional parts and ends with
 * one line for each row.
 */
#include "tesselcore/Merge/MergeBranchModel.h"

namespace tesselcore {

fundix::Box<_MergeBranchModel> _MergeBranchModel::make(tessel::ProjectId projectId, tessel::BranchId source, fundix::SHA sourceSHA,
                                                       tessel::BranchId target, fundix::SHA targetSHA, std::string projectName,
                                                       std::optional<std::string> comment) {
    return fundix::Box<_MergeBranchModel>(_MergeBranchModel(std::move(projectId), std::move(source), std::move(sourceSHA), std::move(target),
                                                            std::move(targetSHA), std::move(projectName), std::move(comment)));
}

// A placeholder with empty ids and hashes and no comment; it names no real branches.
_MergeBranchModel _MergeBranchModel::empty() {
    return _MergeBranchModel(tessel::ProjectId::empty(), tessel::BranchId::empty(), fundix::SHA::empty, tessel::BranchId::empty(),
                             fundix::SHA::empty, "", std::nullopt);
}

// Only the seven names listed here can be reached by key. The comparison is exact, and any other
// name gives no path, so a field to be observed by key needs its own line.
std::optional<store::KVCKeyPath> _MergeBranchModel::kvcKeyPath(std::string_view key) {
    using M = _MergeBranchModel;
    if (key == "isLoading") return store::kvcKey(&M::isLoading);
    if (key == "isUpToDate") return store::kvcKey(&M::isUpToDate);
    if (key == "isMerging") return store::kvcKey(&M::isMerging);
    if (key == "error") return store::kvcKey(&M::error);
    if (key == "defaultComment") return store::kvcKey(&M::defaultComment);
    if (key == "isDefaultCommentEditingEnabled") return store::kvcKey(&M::isDefaultCommentEditingEnabled);
    if (key == "isUploadEnabled") return store::kvcKey(&M::isUploadEnabled);
    return std::nullopt;
}

std::string debugDescription(const std::optional<MergeBranchModel>& model) { return model ? debugDescription(model->get()) : "no model"; }

std::string debugDescription(const _MergeBranchModel& model) {
    // Starts with a space so that the flags can be joined directly: `flag("loading", true)` gives
    // " loading=1".
    auto flag = [](const char* name, bool on) { return std::string(" ") + name + "=" + (on ? "1" : "0"); };
    std::string out = "_MergeBranchModel(project " + model.projectId().rawValue + " \"" + model.projectName + "\", " +
                      model.source().rawValue + "@" + model.sourceSHA().rawValue + " -> " + model.target().rawValue + "@" +
                      model.targetSHA().rawValue + ")";
    out += flag("editing", model.isDefaultCommentEditingEnabled) + flag("upload", model.isUploadEnabled) + flag("loading", model.isLoading) +
           flag("merging", model.isMerging) + flag("upToDate", model.isUpToDate);
    // The quotes tell an empty comment from a missing one, which prints as "no comment".
    out += model.defaultComment ? " comment \"" + *model.defaultComment + "\"" : " no comment";
    if (model.error) out += " error " + model.error->description();
    // The two counts are printed even when zero, while the parts after them appear only when they
    // are set.
    out += " inputs " + std::to_string(model.input->size()) + ", target files " + std::to_string(model.targetFiles->size());
    if (model.pullbackItems) out += ", " + std::to_string(model.pullbackItems->size()) + " pull-back items";
    if (model.cancellationHandler) out += ", cancellable";
    if (model.uploadProgress) out += ", progress " + std::to_string(model.uploadProgress->fractionCompleted);
    for (const auto& [id, item] : *model.items) out += "\n    " + debugDescription(item.get());
    return out;
}

}  // namespace tesselcore
