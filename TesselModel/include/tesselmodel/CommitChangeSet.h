#pragma once
// Which paths one commit added, modified, renamed and deleted.

#include <compare>
#include <optional>
#include <set>

#include <fundix/Coding.h>
#include <fundix/FilePath.h>

#include "tesselmodel/Rename.h"

namespace tessel {

struct AddedFile {
    fundix::FilePath path;
    std::optional<fundix::FilePath> from;  // the path it was taken from

    friend bool operator==(const AddedFile&, const AddedFile&) = default;
    friend std::strong_ordering operator<=>(const AddedFile&, const AddedFile&) = default;
};

void encodeJson(fundix::Encoder& e, const AddedFile& file);
AddedFile decodeJson(const fundix::Decoder& d, fundix::Tag<AddedFile>);

// Sets keep each member once; the JSON arrays hold them in no meaningful order.
struct CommitChangeSet {
    std::set<AddedFile> added;
    std::set<fundix::FilePath> modified;
    std::set<Rename> renamed;
    std::set<fundix::FilePath> deleted;

    bool isEmpty() const { return added.empty() && modified.empty() && renamed.empty() && deleted.empty(); }
    friend bool operator==(const CommitChangeSet&, const CommitChangeSet&) = default;
};

void encodeJson(fundix::Encoder& e, const CommitChangeSet& changeSet);
CommitChangeSet decodeJson(const fundix::Decoder& d, fundix::Tag<CommitChangeSet>);

}  // namespace tessel

template <>
struct std::hash<tessel::AddedFile> {
    std::size_t operator()(const tessel::AddedFile& f) const;
};
