/*
 * Writes an UpdateLocalFilesResult as a JSON object with the keys added, removed and modified, and
 * reads it back. The two maps go through small wrapper structs, so that overloads of encodeJson
 * can choose the flat layout. Both directions have to agree on it: an id without a bookmark is
 * written as null and comes back as an empty optional.
 */
#include "tesselcore/Folders/UpdateLocalFilesResult.h"

namespace tesselcore {

namespace update_result_detail {
// The two id-keyed maps, coded as flat arrays alternating an id and its value.
struct RemovedEntries {
    // Refers to the caller's map, so the wrapper must not outlive the value it was made from.
    const std::map<tessel::FileId, std::optional<fundix::FileBookmark>>& map;
};
struct ModifiedEntries {
    const std::map<tessel::FileId, fundix::LocalFilePtr>& map;
};
void encodeJson(fundix::Encoder& e, const RemovedEntries& value) {
    e.makeArray();
    // For example {a: bookmark, b: none} becomes [a, bookmark, b, null]; the null keeps the pairs
    // aligned.
    for (const auto& [id, bookmark] : value.map) {
        e.appendElement().encode(id);
        if (bookmark) {
            e.appendElement().encode(*bookmark);
        } else {
            e.appendElement().encodeNull();
        }
    }
}
void encodeJson(fundix::Encoder& e, const ModifiedEntries& value) { fundix::encodeFlatMap(e, value.map); }
}  // namespace update_result_detail

void encodeJson(fundix::Encoder& e, const UpdateLocalFilesResult& value) {
    e.makeObject();
    e.encode("added", value.added);
    e.encode("removed", update_result_detail::RemovedEntries{value.removed});
    e.encode("modified", update_result_detail::ModifiedEntries{value.modified});
}

UpdateLocalFilesResult decodeJson(const fundix::Decoder& d, fundix::Tag<UpdateLocalFilesResult>) {
    UpdateLocalFilesResult out;
    out.added = d.decode<std::vector<fundix::Box<tessel::_File>>>("added");
    fundix::Decoder removed = d.nested("removed");
    std::size_t n = removed.count();
    // With 3 elements the last id would have no value, and element(i + 1) would read past the end.
    if (n % 2 != 0)
        removed.throwDataCorrupted("Expected an even number of elements (alternating keys and values), found " +
                                   std::to_string(n));
    for (std::size_t i = 0; i < n; i += 2) {
        auto id = removed.element(i).decode<tessel::FileId>();
        fundix::Decoder bookmark = removed.element(i + 1);
        // If an id occurs twice, the later pair wins.
        out.removed.insert_or_assign(std::move(id), bookmark.isNull() ? std::nullopt
                                                                      : std::optional(bookmark.decode<fundix::FileBookmark>()));
    }
    out.modified = fundix::decodeFlatMap<std::map<tessel::FileId, fundix::LocalFilePtr>>(d.nested("modified"));
    return out;
}

}  // namespace tesselcore
