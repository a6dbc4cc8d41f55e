#pragma once
// What happens to one tracked document: requests that change it on disk (a chained action, open,
// reveal, cancel), the results of those requests, direct updates of the record's fields and two
// notices about its computed state. The action never names its file: the carrier that holds it does.

#include <optional>
#include <string>

#include <fundix/Box.h>
#include <fundix/LocalFilePtr.h>
#include <store/Action.h>
#include <tesselmodel/File.h>
#include <tesselmodel/FilePointers.h>
#include <tesselmodel/FileStateModel.h>

#include "tesselcore/FileActions/ChainedFileAction.h"
#include "tesselcore/FileActions/DownloadRecords.h"

namespace tesselcore {

struct FileAction {
    struct chained {
        ChainedFileAction action;
        DownloadFilesPostflightAction postflight;
        bool userInitiated = false;
    };
    struct fileDownloaded {
        tessel::RepoFilePtr from;
        fundix::LocalFilePtr to;
        bool shouldReload = false;
    };
    struct fileUpdated {
        fundix::LocalFilePtr to;
        bool resetHead = false;  // after a merge or a rename; not after a fix or a migrate
    };
    struct localFilePtrUpdated {
        fundix::LocalFilePtr from;
        fundix::LocalFilePtr to;
    };
    struct fileProgressUpdated {
        double completed = 0;
        std::optional<std::string> description;
    };
    struct fileActionFailed {
        GetFileError error;
    };
    struct fileStateUpdated {
        tessel::FileStateLoadable state;
    };
    struct setLocal {
        fundix::LocalFileRef local;
    };
    struct setOrigin {
        tessel::RepoFileRef origin;
    };
    struct setAutoget {
        bool value = false;
    };
    struct update {
        fundix::LocalFileRef local;
        tessel::RepoFileRef origin;
        tessel::RepoFileRef head;
        std::optional<bool> hasRemoteModifications;
    };
    struct open {};
    struct reveal {};
    struct cancelDownload {};
    struct fileRemoved {};
    struct fileStateUpdateNeeded {};
    STORE_ACTION(FileAction, fundix::Box<tessel::_File>, chained, fileDownloaded, fileUpdated, localFilePtrUpdated,
                 fileProgressUpdated, fileActionFailed, fileStateUpdated, setLocal, setOrigin, setAutoget, update, open,
                 reveal, cancelDownload, fileRemoved, fileStateUpdateNeeded);
};

}  // namespace tesselcore
