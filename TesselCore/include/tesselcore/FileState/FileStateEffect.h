#pragma once
// What the file-state reducer asks of the rest of the system: loads of file information and of
// two-way diffs, their cancelling, the announcement of a file's decided state, and the record of a
// document found to hold its remote revision.

#include <fundix/LocalFilePtr.h>
#include <store/Action.h>
#include <tesselmodel/FileStateModel.h>
#include <tesselmodel/FilePointers.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/ResolvedFileRevision.h>

namespace tesselcore {

struct FileStateEffect {
    struct loadFileInfo {
        tessel::FileId id;
        fundix::LocalFilePtr ptr;
    };
    struct cancelFileInfo {
        tessel::FileId id;
    };
    struct loadDiff {
        tessel::FileId id;
        tessel::RepoFilePtr from;
        tessel::ResolvedFileRevision to;
    };
    struct cancelDiff {
        tessel::FileId id;
    };
    struct fileStateUpdated {
        tessel::FileId id;
        tessel::FileStateLoadable state;
    };
    // The document on disk holds exactly the file's remote revision: the record takes it as that
    // revision, downloaded.
    struct holdsOrigin {
        tessel::FileId id;
        fundix::LocalFilePtr local;
    };
    STORE_ACTION(FileStateEffect, tessel::FileStateModel, loadFileInfo, cancelFileInfo, loadDiff, cancelDiff, fileStateUpdated, holdsOrigin);
};

}  // namespace tesselcore
