#pragma once
// The entity record of one tracked design document in one branch, held in a box in the shared state.

#include <map>
#include <optional>
#include <string_view>

#include <fundix/Box.h>
#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/FilePath.h>
#include <fundix/LocalFilePtr.h>
#include <fundix/SHA.h>

#include "tesselmodel/FilePointers.h"
#include "tesselmodel/Identifier.h"

namespace tessel {

inline constexpr std::string_view kFileKey = "file";

struct NewFile;

class _File {
public:
    // The JSON keys in field order.
    enum class CodingKeys { id, branchId, local, head, origin, hasRemoteModifications, uploadedPtrs, autoget };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::listedTexts("id", "branchId", "local", "head", "origin", "modified", "uptrs", "autoget");
    }
    const FileId& id() const { return id_; }

    BranchId branchId;
    RepoFileRef head;
    std::optional<bool> hasRemoteModifications;                      // "modified" in JSON
    std::optional<std::map<fundix::SHA, fundix::FilePath>> uploadedPtrs;  // "uptrs" in JSON

    // The copy in the project folder, and the revision it is based on. At least one of them is set;
    // a write that leaves neither is reported to the assertion hook (and kept).
    const fundix::LocalFileRef& local() const { return local_; }
    void setLocal(fundix::LocalFileRef local);
    const RepoFileRef& origin() const { return origin_; }
    void setOrigin(RepoFileRef origin);
    // Both references in one change: `local` first, then `origin` when it differs, and the pair is
    // checked once, after both writes, so a change that is sound as a whole is not reported halfway.
    void setLocalAndOrigin(fundix::LocalFileRef local, RepoFileRef origin);

    // Marked for automatic download. Writing false removes the stored flag.
    bool shouldAutoGet() const { return autoget_.value_or(false); }
    void setShouldAutoGet(bool value);
    const std::optional<bool>& autoget() const { return autoget_; }

    // The path of the local copy, else of the head, else of the origin.
    std::optional<fundix::FilePath> path() const;

    // Records are the same file when their ids are equal.
    friend bool operator==(const _File& a, const _File& b) { return a.id_ == b.id_; }

private:
    // A file record is made by `makeFile`, decoded, or is `Box<_File>::empty()`.
    _File(FileId id, BranchId branchId, fundix::LocalFileRef local, RepoFileRef head, RepoFileRef origin,
          std::optional<bool> hasRemoteModifications, std::optional<std::map<fundix::SHA, fundix::FilePath>> uploadedPtrs,
          std::optional<bool> autoget);
    // The record of `Box<_File>::empty()`, which the box reaches through `fundix::EmptyValueAccess`.
    static _File empty();
    friend struct fundix::EmptyValueAccess;
    friend fundix::Box<_File> makeFile(NewFile args);
    friend _File decodeJson(const fundix::Decoder&, fundix::Tag<_File>);

    FileId id_;
    fundix::LocalFileRef local_;
    RepoFileRef origin_;
    std::optional<bool> autoget_;
};

struct NewFile {
    std::optional<FileId> id;  // a fresh one when absent
    BranchId branchId;
    fundix::LocalFileRef local;
    RepoFileRef head;
    RepoFileRef origin;
    bool shouldAutoGet = false;  // stored as a present flag, false included
};

fundix::Box<_File> makeFile(NewFile args = {});

void encodeJson(fundix::Encoder& e, const _File& file);
_File decodeJson(const fundix::Decoder& d, fundix::Tag<_File>);

}  // namespace tessel

template <>
struct std::hash<tessel::_File> {
    std::size_t operator()(const tessel::_File& f) const { return std::hash<tessel::FileId>{}(f.id()); }
};
