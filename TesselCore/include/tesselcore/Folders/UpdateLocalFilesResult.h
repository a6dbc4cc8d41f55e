#pragma once
// What one scan of a branch folder tells the branch's file records: documents no record knows (new
// records), records whose document is gone (with the bookmark that last found it, or none for a
// record dropped in favour of another), and records that get a new local pointer.

#include <map>
#include <optional>
#include <vector>

#include <fundix/Box.h>
#include <fundix/Coding.h>
#include <fundix/FileBookmark.h>
#include <fundix/LocalFilePtr.h>
#include <tesselmodel/File.h>
#include <tesselmodel/Identifier.h>

namespace tesselcore {

struct UpdateLocalFilesResult {
    std::vector<fundix::Box<tessel::_File>> added;
    std::map<tessel::FileId, std::optional<fundix::FileBookmark>> removed;
    std::map<tessel::FileId, fundix::LocalFilePtr> modified;

    friend bool operator==(const UpdateLocalFilesResult&, const UpdateLocalFilesResult&) = default;
};

// {"added":[records],"removed":[id, bookmark or null, …],"modified":[id, pointer, …]}; all three keys
// are required.
void encodeJson(fundix::Encoder& e, const UpdateLocalFilesResult& value);
UpdateLocalFilesResult decodeJson(const fundix::Decoder& d, fundix::Tag<UpdateLocalFilesResult>);

}  // namespace tesselcore
