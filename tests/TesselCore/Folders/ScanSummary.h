#pragma once
// A scan's result in words, for the tests that run scans on real folders: "+path" for a new record,
// "-id" / "-id!" (without a bookmark) for a removal, "id=path" for a new pointer.

#include <set>
#include <string>

#include <tesselcore/Folders/UpdateLocalFilesResult.h>

namespace scan_summary {

inline std::set<std::string> summary(const tesselcore::UpdateLocalFilesResult& r) {
    std::set<std::string> out;
    for (const auto& file : r.added) out.insert("+" + file->local().path()->text());
    for (const auto& [id, bookmark] : r.removed) out.insert("-" + id.rawValue + (bookmark ? "" : "!"));
    for (const auto& [id, ptr] : r.modified) out.insert(id.rawValue + "=" + ptr.path.text());
    return out;
}

}  // namespace scan_summary
