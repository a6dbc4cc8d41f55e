#pragma once
// What becomes of one file after a list of commits, and one side's change of a file in a merge.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/FilePath.h>

#include "tesselmodel/FilePointers.h"

namespace tessel {

// Brought to a revision, removed, or added locally. JSON: the pointer itself, "remove" or "add".
class ModificationRef {
public:
    // The coded names of the cases without a pointer: "remove", and "add" for `addLocal`.
    enum class Name { remove, add };
    friend constexpr auto caseTexts(Name) { return fundix::texts("remove", "add"); }

    static ModificationRef update(RepoFilePtr ptr) { return ModificationRef(std::move(ptr)); }
    static ModificationRef remove() { return ModificationRef(Remove{}); }
    static ModificationRef addLocal() { return ModificationRef(AddLocal{}); }

    // The pointer of an update; null for a removal or a local add.
    const RepoFilePtr* ptr() const { return std::get_if<RepoFilePtr>(&value_); }
    // That pointer's path; none likewise.
    std::optional<fundix::FilePath> path() const {
        if (const auto* p = ptr()) return p->path;
        return std::nullopt;
    }
    bool isRemove() const { return std::holds_alternative<Remove>(value_); }
    bool isAddLocal() const { return std::holds_alternative<AddLocal>(value_); }

    friend bool operator==(const ModificationRef&, const ModificationRef&) = default;

private:
    struct Remove {
        friend bool operator==(const Remove&, const Remove&) = default;
    };
    struct AddLocal {
        friend bool operator==(const AddLocal&, const AddLocal&) = default;
    };
    template <class V>
    explicit ModificationRef(V v) : value_(std::move(v)) {}
    std::variant<RepoFilePtr, Remove, AddLocal> value_;
};

// Hashed and coded as the bare text; any other text is corrupted data.
void encodeJson(fundix::Encoder& e, ModificationRef::Name name);
ModificationRef::Name decodeJson(const fundix::Decoder& d, fundix::Tag<ModificationRef::Name>);

void encodeJson(fundix::Encoder& e, const ModificationRef& ref);
ModificationRef decodeJson(const fundix::Decoder& d, fundix::Tag<ModificationRef>);

// {"n":"d","path":…} or {"n":"a"|"m"|"r","ptr":…}.
class MergeModificationRef {
public:
    enum class Name { deleted, added, modified, renamed };
    friend constexpr auto caseTexts(Name) { return fundix::texts("d", "a", "m", "r"); }
    // The keys of the coded object; the discriminator is "n".
    enum class CodingKeys { name, ptr, path };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("n", "ptr", "path"); }

    static MergeModificationRef deleted(fundix::FilePath path) { return MergeModificationRef(Name::deleted, std::move(path)); }
    static MergeModificationRef added(RepoFilePtr ptr) { return MergeModificationRef(Name::added, std::move(ptr)); }
    static MergeModificationRef modified(RepoFilePtr ptr) { return MergeModificationRef(Name::modified, std::move(ptr)); }
    static MergeModificationRef renamed(RepoFilePtr ptr) { return MergeModificationRef(Name::renamed, std::move(ptr)); }

    Name name() const { return name_; }
    const fundix::FilePath* path() const { return std::get_if<fundix::FilePath>(&value_); }
    const RepoFilePtr* ptr() const { return std::get_if<RepoFilePtr>(&value_); }

    friend bool operator==(const MergeModificationRef&, const MergeModificationRef&) = default;

private:
    template <class V>
    MergeModificationRef(Name name, V v) : name_(name), value_(std::move(v)) {}
    Name name_;
    std::variant<fundix::FilePath, RepoFilePtr> value_;
};

// Hashed and coded as the bare text; any other text is corrupted data.
void encodeJson(fundix::Encoder& e, MergeModificationRef::Name name);
MergeModificationRef::Name decodeJson(const fundix::Decoder& d, fundix::Tag<MergeModificationRef::Name>);

void encodeJson(fundix::Encoder& e, const MergeModificationRef& ref);
MergeModificationRef decodeJson(const fundix::Decoder& d, fundix::Tag<MergeModificationRef>);

}  // namespace tessel

template <>
struct std::hash<tessel::ModificationRef::Name> {
    std::size_t operator()(tessel::ModificationRef::Name name) const { return std::hash<std::string_view>{}(fundix::stringValue(name)); }
};

template <>
struct std::hash<tessel::MergeModificationRef::Name> {
    std::size_t operator()(tessel::MergeModificationRef::Name name) const {
        return std::hash<std::string_view>{}(fundix::stringValue(name));
    }
};
