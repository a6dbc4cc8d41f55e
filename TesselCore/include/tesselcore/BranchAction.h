#pragma once
// Changes to one branch record and to the file records of that branch. The carrier names the
// branch (and sometimes the project); the branch-head reducer applies the cases that change records.

#include <optional>
#include <string>
#include <vector>

#include <fundix/Box.h>
#include <fundix/FilePath.h>
#include <fundix/ModificationDate.h>
#include <fundix/SHA.h>
#include <fundix/URL.h>
#include <store/Action.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/Commit.h>
#include <tesselmodel/CommitItem.h>
#include <tesselmodel/File.h>
#include <tesselmodel/Identifier.h>

#include "tesselcore/Folders/FindModifiedFiles.h"
#include "tesselcore/Folders/UpdateLocalFilesResult.h"

namespace tesselcore {

// The commit items of an upload, written as their array. Commit items are never read back, so an
// `uploaded` action has no decoding (reading one fails naming the case).
struct UploadedCommitItems : std::vector<tessel::CommitItem> {
    using std::vector<tessel::CommitItem>::vector;
};
void encodeJson(fundix::Encoder& e, const UploadedCommitItems& items);

struct BranchAction {
    struct setOrigin {
        std::optional<tessel::Commit> commit;
        bool shouldAutoGet = false;
    };
    struct setDisplayName {
        std::optional<std::string> displayName;
        std::optional<std::string> discussionId;
        bool isRemoved = false;
        std::optional<std::string> remoteId;
    };
    struct updateHead {
        fundix::SHA head;
        FindModifiedFilesResult updatedFiles;
        bool shouldAutoGet = false;
    };
    struct updateLocalFiles {
        UpdateLocalFilesResult result;
    };
    struct willMerge {
        fundix::SHA revision;
    };
    // One value: the array of the upload's commit items.
    struct uploaded {
        UploadedCommitItems updatedFiles;
    };
    struct addFile {
        fundix::Box<tessel::_File> file;
    };
    struct removeFile {
        tessel::FileId id;
    };
    struct setStashDir {
        std::optional<fundix::URL> url;
    };

    // One uploaded file, for the host; no case carries it.
    struct UploadedFile {
        fundix::FilePath path;
        std::optional<std::int64_t> size;
        std::optional<fundix::ModificationDate> modified;

        friend bool operator==(const UploadedFile&, const UploadedFile&) = default;
    };

    STORE_ACTION(BranchAction, fundix::Box<tessel::_Branch>, setOrigin, setDisplayName, updateHead, updateLocalFiles,
                 willMerge, uploaded, addFile, removeFile, setStashDir);
};

// {"path", "size"?, "modified"?}: absent values leave their key out; a null reads as absent.
void encodeJson(fundix::Encoder& e, const BranchAction::UploadedFile& file);
BranchAction::UploadedFile decodeJson(const fundix::Decoder& d, fundix::Tag<BranchAction::UploadedFile>);

}  // namespace tesselcore
