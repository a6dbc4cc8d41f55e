#pragma once
// Zip archives on libzip: packing a file or folder and unpacking into a folder. Unpacking refuses
// archives with entries that would land outside the destination (absolute names, "..", symbolic
// links leading out) before it writes anything, and never writes through a symbolic link.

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

// An archive that cannot be unpacked.
class UnzipError final : public ErrorImpl<UnzipError> {
public:
    enum class Kind {
        unreadableArchive,  // not a zip archive, or a damaged one
        unsafeEntry,        // an entry that would be written outside the destination
        entryFailed,        // an entry that could not be written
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
// files already there under an entry's name are overwritten) and gives `dest`. Throws `UnzipError`,
// or `FileError::fileNotFound` for a missing archive.
URL unzipItem(const URL& archive, const URL& dest, const ArchiveFilter& filter, const ArchiveHooks& hooks = {});

}  // namespace fundix
