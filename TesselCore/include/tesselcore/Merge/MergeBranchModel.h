#pragma once
// The state of the branch-merge screen: the project and the two branches merged, their revisions when
// the merge was set up, the commit message, the screen's flags, the per-file inputs and rows, the
// running job's cancel handle and the merge commit's progress. The application state holds it as an
// optional box; it is never written to disk.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/Box.h>
#include <fundix/DelayedCancellation.h>
#include <fundix/Error.h>
#include <fundix/FilePath.h>
#include <fundix/SHA.h>
#include <store/StoreKVC.h>
#include <tesselmodel/CommitItem.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/MergeInput.h>

#include "tesselcore/FileActions/DownloadRecords.h"
#include "tesselcore/Merge/MergeItem.h"

namespace tesselcore {

struct MergeViewAction;

// The tables of the model live in boxes of their own, so copying the model for a change of a flag or
// of the message never copies them.
using MergeInputTable = std::map<tessel::FileId, tessel::MergeBranchInput>;
using MergeItemTable = std::map<tessel::FileId, MergeItem>;
using MergeTargetFiles = std::map<fundix::FilePath, tessel::FileId>;

struct _MergeBranchModel {
    static constexpr std::string_view typeName = "_MergeBranchModel";
    // A store of the model dispatches the screen's actions.
    using DefaultAction = MergeViewAction;

    // Fixed at creation.
    const tessel::ProjectId& projectId() const { return projectId_; }
    const tessel::BranchId& source() const { return source_; }
    const tessel::BranchId& target() const { return target_; }
    // The branches' remote revisions the merge is prepared from: taken at opening and again at every
    // preparation start, so a merge commit never gets a target head that has moved on as its parent.
    const fundix::SHA& sourceSHA() const { return sourceSHA_; }
    const fundix::SHA& targetSHA() const { return targetSHA_; }
    void setRevisions(fundix::SHA sourceSHA, fundix::SHA targetSHA) {
        sourceSHA_ = std::move(sourceSHA);
        targetSHA_ = std::move(targetSHA);
    }

    std::string projectName;
    std::optional<std::string> defaultComment;  // the merge commit message
    bool isDefaultCommentEditingEnabled = true;
    bool isUploadEnabled = true;
    bool isLoading = false;
    bool isMerging = false;
    bool isUpToDate = false;
    std::optional<fundix::Error> error;
    fundix::Box<MergeInputTable> input;
    fundix::Box<MergeItemTable> items;
    std::optional<std::vector<tessel::CommitItem>> pullbackItems;
    fundix::Box<MergeTargetFiles> targetFiles;  // to find files a row's new name would collide with
    std::shared_ptr<fundix::DelayedCancellation> cancellationHandler;  // state-core only
    std::optional<ProgressModel> uploadProgress;
    // State-core only: the identity of the screen's running or last job. A job's answers are taken
    // only while it is this one (a restart, a new screen or a close leaves them without a screen);
    // stopping a job keeps it, so the stopped job's failure still ends the screen's flags.
    std::shared_ptr<const void> job;

    // A new screen model: not loading, not merging, not up to date, no rows.
    static fundix::Box<_MergeBranchModel> make(tessel::ProjectId projectId, tessel::BranchId source, fundix::SHA sourceSHA,
                                               tessel::BranchId target, fundix::SHA targetSHA, std::string projectName,
                                               std::optional<std::string> comment);
    // Empty ids, empty revisions and an empty name; `fundix::Box<_MergeBranchModel>::empty()` is the one
    // shared box of it, made on first use. Offered to the host; the state core never uses it.
    static _MergeBranchModel empty();

    // "isLoading", "isUpToDate", "isMerging", "error", "defaultComment",
    // "isDefaultCommentEditingEnabled", "isUploadEnabled"; no other key, and no key depends on another.
    static std::optional<store::KVCKeyPath> kvcKeyPath(std::string_view key);

private:
    _MergeBranchModel(tessel::ProjectId projectId, tessel::BranchId source, fundix::SHA sourceSHA, tessel::BranchId target,
                      fundix::SHA targetSHA, std::string projectName, std::optional<std::string> comment)
        : projectName(std::move(projectName)), defaultComment(std::move(comment)), projectId_(std::move(projectId)),
          source_(std::move(source)), sourceSHA_(std::move(sourceSHA)), target_(std::move(target)), targetSHA_(std::move(targetSHA)) {}

    tessel::ProjectId projectId_;
    tessel::BranchId source_;
    fundix::SHA sourceSHA_;
    tessel::BranchId target_;
    fundix::SHA targetSHA_;
};

using MergeBranchModel = fundix::Box<_MergeBranchModel>;

// Several lines: the fixed fields, the flags, the message and one line per row, for test failures.
std::string debugDescription(const _MergeBranchModel& model);
// The same for the screen's optional model; "no model" without one.
std::string debugDescription(const std::optional<MergeBranchModel>& model);

}  // namespace tesselcore
