/*
 * Converts the file changes of a commit to and from JSON and hashes added files. Each group of
 * changes is a std::set, so equal entries are held once and list order is not kept.
 */
#include "tesselmodel/CommitChangeSet.h"

#include "CodingSupport.h"

namespace tessel {

void encodeJson(fundix::Encoder& e, const AddedFile& file) {
    detail::beginObject(e, 2);
    e.encode("path", file.path);
    e.encodeIfPresent("from", file.from);
}

AddedFile decodeJson(const fundix::Decoder& d, fundix::Tag<AddedFile>) {
    AddedFile f;
    f.path = d.decode<fundix::FilePath>("path");
    f.from = d.decodeIfPresent<fundix::FilePath>("from");
    return f;
}

void encodeJson(fundix::Encoder& e, const CommitChangeSet& c) {
    detail::beginObject(e, 4);
    e.encode("added", c.added);
    e.encode("modified", c.modified);
    e.encode("renamed", c.renamed);
    e.encode("deleted", c.deleted);
}

CommitChangeSet decodeJson(const fundix::Decoder& d, fundix::Tag<CommitChangeSet>) {
    CommitChangeSet c;
    c.added = d.decode<std::set<AddedFile>>("added");
    c.modified = d.decode<std::set<fundix::FilePath>>("modified");
    c.renamed = d.decode<std::set<Rename>>("renamed");
    c.deleted = d.decode<std::set<fundix::FilePath>>("deleted");
    return c;
}

}  // namespace tessel

std::size_t std::hash<tessel::AddedFile>::operator()(const tessel::AddedFile& f) const {
    // Mixing shifts of h into the second hash makes the result depend on order, so swapping path
    // and from normally changes it. A file with no from uses a fixed constant as its second hash.
    std::size_t h = std::hash<fundix::FilePath>{}(f.path);
    std::size_t g = f.from ? std::hash<fundix::FilePath>{}(*f.from) : 0x51ed270b27c5a3f1ULL;
    return h ^ (g + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}
