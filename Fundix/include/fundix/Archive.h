#pragma once
// Zip archives on libzip: packing a file or folder and unpacking into a folder. Unpacking refuses
// archives with entries that would land outside the destination (absolute names, "..", symbolic
// links leading out) before it writes anything, and never writes through a symbolic link. Archives
// come from teammates and the web service, so unpacking is bounded too: an archive whose entries
// exceed a total size or count, or that inflates absurdly (a zip bomb), is refused before anything is
// written, and a run that fails midway removes what it wrote.

#include <cstdint>
#include <functional>
#include <string>

#include "fundix/ArchiveFilter.h"
#include "fundix/Error.h"
#include "fundix/URL.h"

namespace fundix {

enum class ZipCompression {
    none,      // stored
    fast,      // deflated, fastest level
    standard,  // deflated, default level
};

// Hooks of a long archive run: its completed fraction, and a cancellation test asked between entries
// (a cancelled run fails with `RunError::cancelled()`).
struct ArchiveHooks {
    std::function<void(double fraction)> progress;
    std::function<bool()> isCancelled;
};

// Bounds of one unpacking run. The sizes are those the archive declares, checked before anything is
// written, and held again while the data is inflated (an entry is never let grow past its declared size).
struct UnzipLimits {
    std::uint64_t maxTotalSize = std::uint64_t{8} << 30;  // bytes of all unpacked files together
    std::uint64_t maxEntryCount = 1'000'000;              // entries in the archive
    // Largest ratio of unpacked to packed size, of any entry and of the whole archive (its file size).
    // Deflate cannot go much beyond 1032:1, so only crafted data (overlapping entries, other
    // compressors on runs of zeros) comes above the default.
    double maxCompressionRatio = 1100;
    // Unpacked amounts up to this size are never refused for their ratio: small files of repeated
    // text compress far and harm nothing.
    std::uint64_t ratioFreeSize = std::uint64_t{1} << 20;
};

// An archive that cannot be unpacked.
class UnzipError final : public ErrorImpl<UnzipError> {
public:
    enum class Kind {
        unreadableArchive,  // not a zip archive, or a damaged one
        unsafeEntry,        // an entry that would be written outside the destination
        entryFailed,        // an entry that could not be written
        limitExceeded,      // more entries, more data or a higher compression ratio than allowed
    };
    UnzipError(Kind kind, std::string archive, std::string entry, std::string reason)
        : kind_(kind), archive_(std::move(archive)), entry_(std::move(entry)), reason_(std::move(reason)) {}

    Kind kind() const { return kind_; }
    const std::string& archive() const { return archive_; }  // the archive's path
    const std::string& entry() const { return entry_; }      // the entry's name in the archive (may be empty)
    const std::string& reason() const { return reason_; }

    std::string description() const override;
    std::string domain() const override { return "Fundix.UnzipError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const UnzipError&, const UnzipError&) = default;

private:
    Kind kind_;
    std::string archive_;
    std::string entry_;
    std::string reason_;
};

// An archive that could not be written.
class ZipError final : public ErrorImpl<ZipError> {
public:
    ZipError(std::string path, std::string reason) : path_(std::move(path)), reason_(std::move(reason)) {}
    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }
    std::string description() const override { return "Could not write the archive \"" + path_ + "\": " + reason_; }
    std::string domain() const override { return "Fundix.ZipError"; }
    friend bool operator==(const ZipError&, const ZipError&) = default;

private:
    std::string path_;
    std::string reason_;
};

// Packs `src` into the archive `dest` and gives `dest`. A folder's entries are named relative to it
// (the folder's own name is not one); a file becomes one entry under its name. Symbolic links are
// never followed nor packed, so nothing from outside the folder ends up in the archive. The archive
// is written next to `dest` and renamed into place, replacing a file there.
URL zipItem(const URL& src, const URL& dest, const ArchiveFilter& filter, ZipCompression compression,
            const ArchiveHooks& hooks = {});

// Unpacks the entries of `archive` that `filter` accepts into the folder `dest` (made when missing;
// files already there under an entry's name are replaced) and gives `dest`. Throws `UnzipError`, or
// `FileError::fileNotFound` for a missing archive. Files are written under temporary names and put in
// place once every entry was unpacked; a run that fails (or is cancelled) removes the files and folders
// it made, the destination folder too when it made it, and leaves the files it would have replaced.
URL unzipItem(const URL& archive, const URL& dest, const ArchiveFilter& filter, const ArchiveHooks& hooks = {},
              const UnzipLimits& limits = {});

// The archive `dest` of the entries of `archive` that `filter` accepts, as unpacking them into a folder
// and packing that folder with `zipItem` would make it (the same entries, names, folders, contents,
// times and modes, links left out), without writing the unpacked files: read from `archive` and
// written into `dest` as they go. The archive is checked as `unzipItem` checks it and refused with
// the same errors; `dest` is written next to its place and renamed into place.
URL repackItem(const URL& archive, const URL& dest, const ArchiveFilter& filter, ZipCompression compression,
               const UnzipLimits& limits = {});

}  // namespace fundix
