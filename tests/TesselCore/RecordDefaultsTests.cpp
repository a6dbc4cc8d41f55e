/*
 * Checks, in one table-driven test, that records built without their defaulted fields hold the
 * values declared for them. Each row of the table pairs a record's name with a function that
 * builds the record and returns whether its defaults hold. The loop at the end calls the functions
 * one by one and prints the name where the answer is false. The rows share no state, so their
 * order does not matter.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tesselcore/FileActions/DownloadRecords.h>
#include <tesselcore/Folders/FSEventAction.h>
#include <tesselcore/Folders/UpdateLocalFilesResult.h>
#include <tesselcore/Ghosts/GhostFileModel.h>
#include <tesselcore/Loaders/LoaderJobs.h>
#include <tesselcore/Loaders/PreviewSection.h>
#include <tesselcore/Sync/ProjectSyncModel.h>
#include <tesselcore/Sync/SyncItem.h>

namespace record_defaults_tests {

using namespace tesselcore;
using tessel::FileId;
using tessel::ProjectId;

// Every record made with only the fields that have no default starts from its declared defaults.
TEST(RecordDefaultsTest, RecordsMadeWithoutTheirDefaultedFieldsStartFromTheDefaults) {
    // The checks are stored as functions, so no record is built until the loop calls its row.
    const std::vector<std::pair<std::string, std::function<bool()>>> cases{
        {"DiffModel", [] { return DiffModel{}.running.empty(); }},
        {"ThreeWayDiffModel", [] { return ThreeWayDiffModel{}.running.empty(); }},
        {"FileInfoState", [] { return FileInfoState{}.running.empty(); }},
        {"FastDiffModel", [] { return FastDiffModel{}.running.empty(); }},
        {"PreviewModel", [] { return PreviewModel{}.running.empty(); }},
        {"CheckmarksModel", [] { return CheckmarksModel{}.running.empty(); }},
        {"GetFileModel", [] { return GetFileModel{}.running.empty(); }},
        {"GetFileModel.Progress", [] { return !GetFileModel::Progress(GetFileModel::ProgressKind::getting).fraction; }},
        {"UpdateLocalFilesResult",
         [] {
             UpdateLocalFilesResult r;
             return r.added.empty() && r.removed.empty() && r.modified.empty();
         }},
        {"FSEventState", [] { return FSEventState{}.runningScans.empty(); }},
        {"GhostFileModel",
         [] {
             GhostFileModel m;
             return m.ghostFiles.empty() && m.ghostPaths.empty();
         }},
        {"GhostFileModel.GhostState",
         [] {
             GhostFileModel::GhostState s;
             return !s.bookmark && !s.cancel;
         }},
        {"PreviewItem",
         [] {
             // The call passes neither a title nor an image URL, so both must come out empty.
             PreviewItem item("I", PreviewImage::loading(), false, false, true, 10, 20, std::nullopt);
             return !item.title && !item.imageUrl;
         }},
        {"SyncItemProgress", [] { return !SyncItemProgress(SyncItemProgressKind::diff, ProgressModel(0.5)).isCancellable; }},
        {"_SyncItem",
         [] {
             // Collapsed is the one flag that starts true here; the other parts named in the check
             // start absent or false.
             _SyncItem item(FileId("F"), SyncItemState::remote, SyncItemSection::toDownload, SyncItemSelectionState::on);
             return item.isCollapsed && !item.filePath && !item.progress && !item.error && !item.rename && !item.diff &&
                    !item.selection && !item.previews && !item.shouldAutoGet && !item.cancellationHandler;
         }},
        {"_ProjectSyncModel",
         [] {
             // The flags do not share one default: up to date, comment editing and upload start
             // true, while active and loading start false.
             _ProjectSyncModel m(ProjectId("P"), "Project");
             return !m.isActive && m.isUpToDate && !m.isLoading && m.isDefaultCommentEditingEnabled && m.isUploadEnabled &&
                    m.localChanges == 0 && m.remoteChanges == 0 && m.items.empty() && !m.error && !m.uploadProgress &&
                    !m.defaultComment;
         }},
    };
    // EXPECT keeps the loop going after a failed row, so one run names each record whose defaults
    // changed.
    for (const auto& [name, holds] : cases) EXPECT_TRUE(holds()) << name;
}

}  // namespace record_defaults_tests
