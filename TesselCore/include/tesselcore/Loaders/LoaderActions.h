#pragma once
// The actions of the background loaders. A result action made by a loader carries the job that sent
// it (`job`, never coded and not part of equality): the loader ends only that job's entry, and a
// result whose job was cancelled meanwhile is stale and changes nothing.

#include <optional>

#include <fundix/LocalFilePtr.h>
#include <store/Action.h>
#include <tesselmodel/CheckmarkState.h>
#include <tesselmodel/ConflictState.h>
#include <tesselmodel/DiffError.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/FilePointers.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/ResolvedFileRevision.h>

#include "tesselcore/Loaders/LoaderJobs.h"

namespace tesselcore {

// The identity of the load that made a result, and its staleness.
struct LoaderResultTag {
    std::optional<LoaderJob> job;
    // The result of a load that was cancelled or replaced: read under the store's lock, where every
    // cancel happens, it tells a late result from a current one.
    bool isStale() const { return job && job->isCancelled(); }
};

struct DiffAction : LoaderResultTag {
    struct diff {
        tessel::FileId id;
        tessel::RepoFilePtr from;
        tessel::ResolvedFileRevision to;
        tessel::ProjectId projectId;
        bool background;
    };
    struct cancel {
        tessel::FileId id;
        tessel::RepoFilePtr from;
        tessel::ResolvedFileRevision to;
    };
    struct diffLoaded {
        tessel::FileId id;
        tessel::RepoFilePtr from;
        tessel::ResolvedFileRevision to;
        tessel::DocumentDiff diff;
        tessel::FileDiffState state;
    };
    struct diffLoadingFailed {
        tessel::FileId id;
        tessel::RepoFilePtr from;
        tessel::ResolvedFileRevision to;
        tessel::DiffError error;
    };
    STORE_ACTION(DiffAction, DiffModel, diff, cancel, diffLoaded, diffLoadingFailed);
};

struct ThreeWayDiffAction : LoaderResultTag {
    struct diff {
        tessel::FileId id;
        tessel::RepoFilePtr base;
        tessel::ResolvedFileRevision local;
        tessel::RepoFilePtr remote;
        tessel::ProjectId projectId;
        bool background;
    };
    struct cancel {
        tessel::FileId id;
        tessel::RepoFilePtr base;
        tessel::ResolvedFileRevision local;
        tessel::RepoFilePtr remote;
    };
    struct diffLoaded {
        tessel::FileId id;
        tessel::RepoFilePtr base;
        tessel::ResolvedFileRevision local;
        tessel::RepoFilePtr remote;
        tessel::DocumentDiff diff;
        tessel::ThreeWayFileDiffState state;
    };
    struct diffLoadingFailed {
        tessel::FileId id;
        tessel::RepoFilePtr base;
        tessel::ResolvedFileRevision local;
        tessel::RepoFilePtr remote;
        tessel::DiffError error;
    };
    STORE_ACTION(ThreeWayDiffAction, ThreeWayDiffModel, diff, cancel, diffLoaded, diffLoadingFailed);
};

struct FastDiffAction : LoaderResultTag {
    struct loadDiff {
        tessel::FileId id;
        tessel::RepoFilePtr from;
        tessel::ResolvedFileRevision to;
    };
    struct cancelDiffLoading {
        tessel::FileId id;
    };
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
    struct cancelAll {};
    STORE_ACTION(FastDiffAction, FastDiffModel, loadDiff, cancelDiffLoading, diffLoaded, diffLoadingFailed, cancelAll);
};

struct FileInfoAction : LoaderResultTag {
    struct loadFileInfo {
        tessel::FileId id;
        fundix::LocalFilePtr ptr;
    };
    struct cancelFileInfo {
        tessel::FileId id;
    };
    struct fileInfoLoaded {
        tessel::FileId id;
        fundix::LocalFilePtr ptr;
        tessel::FileInfo info;
    };
    struct fileInfoLoadingFailed {
        tessel::FileId id;
        fundix::LocalFilePtr ptr;
        tessel::FileInfoError error;
    };
    struct cancelAll {};
    STORE_ACTION(FileInfoAction, FileInfoState, loadFileInfo, cancelFileInfo, fileInfoLoaded, fileInfoLoadingFailed, cancelAll);
};

}  // namespace tesselcore
