#pragma once
// What the file-action reducer is told (a file action for one file, the cancellation of a branch's
// file jobs, the sign-out) and what its operations report for one file. The host turns each report
// into the `FileAction` of the same name and payload for the file it names.

#include <optional>
#include <string>

#include <fundix/LocalFilePtr.h>
#include <store/Action.h>
#include <tesselmodel/FilePointers.h>
#include <tesselmodel/Identifier.h>

#include "tesselcore/FileActions/DownloadRecords.h"
#include "tesselcore/FileActions/FileAction.h"

namespace tesselcore {

struct FileActionReducerAction {
    struct fileAction {
        tessel::FileId id;
        FileAction action;
    };
    struct loggedOut {};
    struct cancelGetBranchFiles {
        tessel::BranchId branch;
    };
    STORE_ACTION(FileActionReducerAction, GetFileModel, fileAction, loggedOut, cancelGetBranchFiles);
};

struct FileActionReducerEffect {
    // A get or revert wrote the revision `from` as the local copy `to`.
    struct fileDownloaded {
        tessel::FileId id;
        tessel::RepoFilePtr from;
        fundix::LocalFilePtr to;
        bool shouldReload = false;
    };
    // A merge, rename, fix or migrate changed the local copy, which is now `to`.
    struct fileUpdated {
        tessel::FileId id;
        fundix::LocalFilePtr to;
        bool resetHead = false;
    };
    // The origin revision did not hold the file: its origin is now `to`.
    struct resetFileOrigin {
        tessel::FileId id;
        tessel::RepoFileRef to;
    };
    struct fileRemoved {
        tessel::FileId id;
    };
    struct fileProgressUpdated {
        tessel::FileId id;
        double completed = 0;
        std::optional<std::string> description;
    };
    // A step of the chain failed; a cancelled step reports nothing.
    struct fileActionFailed {
        tessel::FileId id;
        GetFileError error;
    };
    STORE_ACTION(FileActionReducerEffect, GetFileModel, fileDownloaded, fileUpdated, resetFileOrigin, fileRemoved,
                 fileProgressUpdated, fileActionFailed);

    const tessel::FileId& fileId() const;
    // The file action of the same payload, for the file `fileId()` names (`resetFileOrigin` becomes
    // `setOrigin`).
    FileAction fileAction() const;
};

}  // namespace tesselcore
