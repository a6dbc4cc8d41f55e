#pragma once
// One row of a project's sync screen: a file of the project's branch with the row's state, section,
// progress, check box, error, rename, loaded diff, selection and previews. The row derives what it
// shows (flags, title, commands) from its stored fields on every read; the host binds those by key.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/Box.h>
#include <fundix/DelayedCancellation.h>
#include <fundix/FilePath.h>
#include <store/StoreKVC.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/Rename.h>
#include <tesselmodel/SelectionModel.h>

#include "tesselcore/Loaders/PreviewSection.h"
#include "tesselcore/Sync/SyncError.h"
#include "tesselcore/Sync/SyncItemProgress.h"

namespace tesselcore {

class _SyncItem {
public:
    static constexpr std::string_view typeName = "_SyncItem";

    _SyncItem(tessel::FileId id, std::optional<fundix::FilePath> filePath, SyncItemState state, SyncItemSection section,
              std::optional<SyncItemProgress> progress, SyncItemSelectionState selectionState, std::optional<SyncError> error,
              std::optional<tessel::Rename> rename, std::optional<fundix::Box<tessel::_DocumentDiff>> diff,
              std::optional<fundix::Box<tessel::_SelectionModel>> selection);
    // A row of the fields without a default: no path, progress, error, rename, diff or selection.
    _SyncItem(tessel::FileId id, SyncItemState state, SyncItemSection section, SyncItemSelectionState selectionState);

    const tessel::FileId& id() const { return id_; }
    std::optional<fundix::FilePath> filePath;
    SyncItemState state;
    SyncItemSection section;
    std::optional<SyncItemProgress> progress;
    SyncItemSelectionState selectionState;
    std::optional<SyncError> error;
    std::optional<tessel::Rename> rename;
    std::optional<fundix::Box<tessel::_DocumentDiff>> diff;
    std::optional<fundix::Box<tessel::_SelectionModel>> selection;
    std::optional<std::vector<PreviewSection>> previews;
    bool isCollapsed = true;
    bool shouldAutoGet = false;
    // Shared with the job it cancels; compared by identity.
    std::shared_ptr<fundix::DelayedCancellation> cancellationHandler;

    // What the row shows, derived from `state`, `filePath`, `rename`, `diff` and `error`.
    bool isSelectable() const;
    bool checkboxHidden() const;
    bool isAdded() const;
    bool isDeleted() const;
    bool isModified() const;
    bool isBothModified() const;
    bool hasConflict() const;
    bool isRenamed() const;
    std::optional<std::string> renamedFrom() const;
    std::string fileName() const;
    bool isFileFormatMigrated() const;
    std::optional<std::string> migratedFileFormatDescription() const;
    std::vector<SyncItemAction> actions() const;
    std::optional<SyncItemAction> defaultAction() const;

    // The row's keys: the derived properties above and "error". Any other key is an internal
    // inconsistency: reported, and no path.
    static std::optional<store::KVCKeyPath> kvcKeyPath(std::string_view key);
    // The stored fields whose writes announce a derived key. Only `state` announces the flags and
    // commands, although some of them also read `diff` and `error`: the row is redrawn on a state
    // change, and the loaders always change the state with the diff.
    static std::vector<store::AnyKeyPath> kvcKeyPathsAffecting(const store::AnyKeyPath& keyPath);

private:
    tessel::FileId id_;
};

using SyncItem = fundix::Box<_SyncItem>;

// A new boxed row: not collapsed yet (`isCollapsed` true), no automatic download, no previews and no
// cancellation.
SyncItem makeSyncItem(tessel::FileId id, std::optional<fundix::FilePath> filePath, SyncItemState state, SyncItemSection section,
                      std::optional<SyncItemProgress> progress, SyncItemSelectionState selectionState, std::optional<SyncError> error,
                      std::optional<tessel::Rename> rename, std::optional<fundix::Box<tessel::_DocumentDiff>> diff,
                      std::optional<fundix::Box<tessel::_SelectionModel>> selection);
SyncItem makeSyncItem(tessel::FileId id, SyncItemState state, SyncItemSection section, SyncItemSelectionState selectionState);

// One line naming every field, for test failures and logs.
std::string debugDescription(const _SyncItem& item);

}  // namespace tesselcore
