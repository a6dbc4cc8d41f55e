#include "tesselmodel/FileState.h"

#include <fundix/Assert.h>

#include "CodingSupport.h"

namespace tessel {
namespace {

constexpr std::string_view kFileStateSourceFile = "TesselModel/FileState";

constexpr auto reducedStates = detail::makeEnumTable<ReducedFileState>(
    "ReducedFileState", std::pair{ReducedFileState::ok, std::string_view("ok")},
    std::pair{ReducedFileState::added, std::string_view("added")},
    std::pair{ReducedFileState::remote, std::string_view("remote")},
    std::pair{ReducedFileState::localChanged, std::string_view("localChanged")},
    std::pair{ReducedFileState::remoteChanged, std::string_view("remoteChanged")},
    std::pair{ReducedFileState::bothChanged, std::string_view("bothChanged")},
    std::pair{ReducedFileState::conflict, std::string_view("conflict")},
    std::pair{ReducedFileState::deleted, std::string_view("deleted")},
    std::pair{ReducedFileState::localDeleted, std::string_view("localDeleted")},
    std::pair{ReducedFileState::problem, std::string_view("problem")},
    std::pair{ReducedFileState::localRenamed, std::string_view("localRenamed")},
    std::pair{ReducedFileState::remoteRenamed, std::string_view("remoteRenamed")},
    std::pair{ReducedFileState::processing, std::string_view("processing")});

constexpr auto modificationStates = detail::makeEnumTable<ModificationState>(
    "ModificationState", std::pair{ModificationState::none, std::string_view("none")},
    std::pair{ModificationState::added, std::string_view("added")},
    std::pair{ModificationState::modified, std::string_view("modified")},
    std::pair{ModificationState::removed, std::string_view("removed")});

std::string describe(const std::optional<FileModification>& m) {
    if (!m) return "nil";
    std::string out = std::string(rawValue(m->modified()));
    if (m->renamed()) out += " (" + m->renamed()->from().text() + " -> " + m->renamed()->to().text() + ")";
    return out;
}

bool kindIs(const std::optional<FileModification>& m, ModificationState s) { return m && m->modified() == s; }

}  // namespace

std::string_view rawValue(ReducedFileState state) { return reducedStates.raw(state); }
template <>
std::optional<ReducedFileState> fromRawValue<ReducedFileState>(std::string_view text) {
    return reducedStates.find(text);
}
void encodeJson(fundix::Encoder& e, ReducedFileState state) { e.encode(rawValue(state)); }
ReducedFileState decodeJson(const fundix::Decoder& d, fundix::Tag<ReducedFileState>) { return reducedStates.decode(d); }

std::string_view rawValue(ModificationState state) { return modificationStates.raw(state); }
template <>
std::optional<ModificationState> fromRawValue<ModificationState>(std::string_view text) {
    return modificationStates.find(text);
}
void encodeJson(fundix::Encoder& e, ModificationState state) { e.encode(rawValue(state)); }
ModificationState decodeJson(const fundix::Decoder& d, fundix::Tag<ModificationState>) {
    return modificationStates.decode(d);
}

FileModification::FileModification(ModificationState modified, std::optional<Rename> renamed)
    : modified_(modified), renamed_(std::move(renamed)) {
    fundix::AssertFundix::assertClosure(
        [&] { return modified_ != ModificationState::none || renamed_.has_value(); }, [] { return std::string(); },
        kFileStateSourceFile, 48);
}

void encodeJson(fundix::Encoder& e, const FileModification& m) {
    detail::beginObject(e, 2);
    e.encode("modified", m.modified());
    e.encodeIfPresent("renamed", m.renamed());
}

FileModification decodeJson(const fundix::Decoder& d, fundix::Tag<FileModification>) {
    auto modified = d.decode<ModificationState>("modified");
    return FileModification(FileModification::Unchecked{}, modified, d.decodeIfPresent<Rename>("renamed"));
}

FileState::FileState(std::optional<FileModification> l, std::optional<FileModification> r, std::optional<ConflictState> c)
    : local(std::move(l)), remote(std::move(r)), conflict(c) {
    fundix::AssertFundix::assertClosure(
        [&] { return !conflict || (local && remote); },
        [&] {
            std::string value = conflict ? (hasConflict(*conflict) ? "conflict" : "noConflict") : "nil";
            return "Setting hasConflict to " + value + " while local is " + describe(local) + " and remote is " +
                   describe(remote);
        },
        kFileStateSourceFile, 60);
}

bool FileState::isAddedLocally() const { return kindIs(local, ModificationState::added); }
bool FileState::isAddedRemotely() const { return kindIs(remote, ModificationState::added); }
bool FileState::isRemovedLocally() const { return kindIs(local, ModificationState::removed); }
bool FileState::isRemovedRemotely() const { return kindIs(remote, ModificationState::removed); }
bool FileState::isBothModified() const {
    return kindIs(local, ModificationState::modified) && kindIs(remote, ModificationState::modified);
}

std::optional<Rename> FileState::rename() const {
    if (local && local->renamed()) return local->renamed();
    if (remote && remote->renamed()) return remote->renamed();
    return std::nullopt;
}

std::optional<Rename> FileState::nameConflict() const {
    if (local && local->renamed() && remote) return remote->renamed();
    return std::nullopt;
}

ReducedFileState FileState::reduced() const {
    using M = ModificationState;
    using R = ReducedFileState;
    if (conflict && hasConflict(*conflict))
        return kindIs(local, M::modified) && kindIs(remote, M::removed) ? R::added : R::conflict;
    if (local && remote) return R::bothChanged;
    if (!local && !remote) return R::ok;
    if (remote) {
        switch (remote->modified()) {
            case M::none: return R::remoteRenamed;
            case M::added: return R::remote;
            case M::modified: return R::remoteChanged;
            case M::removed: return R::deleted;
        }
    }
    switch (local->modified()) {
        case M::none: return R::localRenamed;
        case M::added: return R::added;
        case M::modified: return R::localChanged;
        case M::removed: return R::localDeleted;
    }
    return R::ok;
}

void encodeJson(fundix::Encoder& e, const FileState& s) {
    detail::beginObject(e, 3);
    e.encodeIfPresent("local", s.local);
    e.encodeIfPresent("remote", s.remote);
    e.encodeIfPresent("conflict", s.conflict);
}

FileState decodeJson(const fundix::Decoder& d, fundix::Tag<FileState>) {
    d.requireObject();
    FileState s;
    s.local = d.decodeIfPresent<FileModification>("local");
    s.remote = d.decodeIfPresent<FileModification>("remote");
    s.conflict = d.decodeIfPresent<ConflictState>("conflict");
    return s;
}

}  // namespace tessel
