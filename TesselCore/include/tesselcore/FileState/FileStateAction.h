/*
 * Carries load results and local-copy changes as plain values into the file-state reducer. Each
 * load result repeats the pointers or revisions it was loaded for beside the file id, because the
 * file's record may have moved on while the load ran.
 */
#pragma once
// What the file-state reducer is told: bring file states up to date, and the results of the loads it
// asked for and of the file actions that changed a file's local copy.

#include <optional>
#include <set>

#include <fundix/LocalFilePtr.h>
#include <store/Action.h>
#include <tesselmodel/CheckmarkState.h>
#include <tesselmodel/DiffError.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/FileStateModel.h>
#include <tesselmodel/FilePointers.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/ResolvedFileRevision.h>

namespace tesselcore {

struct FileStateAction {
    struct updateFileStates {
        std::set<tessel::FileId> ids;
        std::optional<std::set<tessel::FileId>> outdated;
    };
    // Sent by the display read `fileState` only for a file without an entry; sending it for a
    // loading or failed file would start another load on each announcement.
    struct fileStateUpdateNeeded {
        tessel::FileId id;
    };
    struct fileInfoLoaded {
        tessel::FileId id;
        fundix::LocalFilePtr ptr;
        tessel::FileInfo info;
    };
    // The computation's cache supplies only successes, so a failure like this has to be handed to
    // it as its `fileInfo` argument.
    struct fileInfoLoadingFailed {
        tessel::FileId id;
        fundix::LocalFilePtr ptr;
        tessel::FileInfoError error;
    };
    struct threeWayDiffLoaded {
        tessel::FileId id;
        tessel::RepoFilePtr base;
        tessel::ResolvedFileRevision local;
        tessel::RepoFilePtr remote;
        tessel::DocumentDiff diff;
        tessel::ThreeWayFileDiffState state;
    };
    struct threeWayDiffLoadingFailed {
        tessel::FileId id;
        tessel::RepoFilePtr base;
        tessel::ResolvedFileRevision local;
        tessel::RepoFilePtr remote;
        tessel::DiffError error;
    };
    // One file can need two of these, both from `head`: one to the local document, one to
    // `origin`. The id alone cannot tell them apart; `from` and `to` do.
    struct diffLoaded {
        tessel::FileId id;
        tessel::RepoFilePtr from;
        tessel::ResolvedFileRevision to;
        tessel::FileDiffState state;
    };
    struct diffLoadingFailed {
        tessel::FileId id;
        tessel::RepoFilePtr from;
        tessel::ResolvedFileRevision to;
        tessel::DiffError error;
    };
    struct fileDownloaded {
        tessel::FileId id;
        tessel::RepoFilePtr from;
        fundix::LocalFilePtr to;
    };
    // Carries both pointers, since a result loaded for `from` does not name `to`.
    struct localFilePtrUpdated {
        tessel::FileId id;
        fundix::LocalFilePtr from;
        fundix::LocalFilePtr to;
    };
    STORE_ACTION(FileStateAction, tessel::FileStateModel, updateFileStates, fileStateUpdateNeeded, fileInfoLoaded,
                 fileInfoLoadingFailed, threeWayDiffLoaded, threeWayDiffLoadingFailed, diffLoaded, diffLoadingFailed,
                 fileDownloaded, localFilePtrUpdated);
};

}  // namespace tesselcore
