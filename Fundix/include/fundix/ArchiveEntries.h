#pragma once
// The entries of a zip archive as an unpacking would write them, read one at a time without writing
// anything: for comparing an archive with a folder made of it elsewhere.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fundix/Archive.h"
#include "fundix/ArchiveFilter.h"
#include "fundix/FunctionRef.h"
#include "fundix/URL.h"

namespace fundix {

struct ArchiveEntry {
    enum class Kind { file, folder, link };
    std::string path;  // relative, "/"-separated, as the unpacking would place it
    Kind kind = Kind::file;
    // A file's bytes, a link's target; empty for a folder. Valid during the call only.
    std::string_view content;
};

// Gives every entry of `archive` that `unzipItem` would unpack, in the archive's order, with the same
// refusals (`UnzipError` for an unreadable archive, an unsafe entry or the limits; a missing archive
// is `FileError::fileNotFound`). A file is read whole into memory, so `maxEntrySize` bounds it: a
// larger one is refused with `UnzipError::Kind::limitExceeded`.
void forEachArchiveEntry(const URL& archive, FunctionRef<void(const ArchiveEntry&)> visit, std::uint64_t maxEntrySize,
                         const UnzipLimits& limits = {});

// Enough of one file of a document to see that its bytes changed: its size and CRC-32 (a link's
// stand for its target).
struct EntryStamp {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool link = false;
    friend bool operator==(const EntryStamp&, const EntryStamp&) = default;
};

// The files and links of a document kept as a zip archive or as a folder that `filter` takes, by
// relative "/"-separated path: an archive's as `unzipItem` would unpack them (with its refusals),
// read from its directory without inflating anything; a folder's read from its files.
std::map<std::string, EntryStamp> documentEntryStamps(const URL& document, const ArchiveFilter& filter, const UnzipLimits& limits = {});

// The relative names of the files of a document kept as a zip archive or as a folder, sorted: the
// archive's file entries that `unzipItem` would unpack (with its refusals), or the folder's regular
// files and links, "/"-separated. Folders are not named.
std::vector<std::string> documentEntryNames(const URL& document, const UnzipLimits& limits = {});

}  // namespace fundix
