#pragma once
// How one tracked document changed on the local and the remote side, and its one-word reduction.

#include <optional>
#include <string>
#include <string_view>

#include <fundix/Coding.h>

#include "tesselmodel/ConflictState.h"
#include "tesselmodel/RawValue.h"
#include "tesselmodel/Rename.h"

namespace tessel {

enum class ReducedFileState {
    ok,
    added,
    remote,
    localChanged,
    remoteChanged,
    bothChanged,
    conflict,
    deleted,
    localDeleted,
    problem,
    localRenamed,
    remoteRenamed,
    processing,
};

std::string_view rawValue(ReducedFileState state);
template <>
std::optional<ReducedFileState> fromRawValue<ReducedFileState>(std::string_view text);
void encodeJson(fundix::Encoder& e, ReducedFileState state);
ReducedFileState decodeJson(const fundix::Decoder& d, fundix::Tag<ReducedFileState>);

enum class ModificationState { none, added, modified, removed };

std::string_view rawValue(ModificationState state);
template <>
std::optional<ModificationState> fromRawValue<ModificationState>(std::string_view text);
void encodeJson(fundix::Encoder& e, ModificationState state);
ModificationState decodeJson(const fundix::Decoder& d, fundix::Tag<ModificationState>);

// One side's change. `none` goes only with a rename; the constructor reports otherwise.
class FileModification {
public:
    FileModification(ModificationState modified, std::optional<Rename> renamed = std::nullopt);

    ModificationState modified() const { return modified_; }
    const std::optional<Rename>& renamed() const { return renamed_; }

    friend bool operator==(const FileModification&, const FileModification&) = default;

private:
    struct Unchecked {};
    FileModification(Unchecked, ModificationState m, std::optional<Rename> r) : modified_(m), renamed_(std::move(r)) {}
    friend FileModification decodeJson(const fundix::Decoder&, fundix::Tag<FileModification>);

    ModificationState modified_;
    std::optional<Rename> renamed_;
};

void encodeJson(fundix::Encoder& e, const FileModification& m);
FileModification decodeJson(const fundix::Decoder& d, fundix::Tag<FileModification>);

struct FileState {
    std::optional<FileModification> local;
    std::optional<FileModification> remote;
    std::optional<ConflictState> conflict;  // only with both sides

    FileState() = default;
    // Reports a conflict value given without both sides, and still builds the state.
    FileState(std::optional<FileModification> local, std::optional<FileModification> remote,
              std::optional<ConflictState> conflict);

    bool isAddedLocally() const;
    bool isAddedRemotely() const;
    bool isRemovedLocally() const;
    bool isRemovedRemotely() const;
    bool isBothModified() const;
    // The local rename, else the remote one.
    std::optional<Rename> rename() const;
    // The remote rename when both sides are renamed.
    std::optional<Rename> nameConflict() const;
    ReducedFileState reduced() const;

    friend bool operator==(const FileState&, const FileState&) = default;
};

void encodeJson(fundix::Encoder& e, const FileState& s);
FileState decodeJson(const fundix::Decoder& d, fundix::Tag<FileState>);

}  // namespace tessel
