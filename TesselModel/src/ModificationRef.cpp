#include "tesselmodel/ModificationRef.h"

#include "CodingSupport.h"

namespace tessel {
namespace {

constexpr auto refNames = detail::makeEnumTable<ModificationRef::Name>(
    "ModificationRef.Name", std::pair{ModificationRef::Name::remove, std::string_view("remove")},
    std::pair{ModificationRef::Name::add, std::string_view("add")});

using MergeName = MergeModificationRef::Name;
constexpr auto mergeNames = detail::makeEnumTable<MergeName>(
    "MergeModificationRef.Name", std::pair{MergeName::deleted, std::string_view("d")}, std::pair{MergeName::added, std::string_view("a")},
    std::pair{MergeName::modified, std::string_view("m")}, std::pair{MergeName::renamed, std::string_view("r")});

using Key = MergeModificationRef::CodingKeys;

constexpr std::string_view key(Key k) { return fundix::stringValue(k); }

}  // namespace

std::string_view rawValue(ModificationRef::Name name) { return refNames.raw(name); }
template <>
std::optional<ModificationRef::Name> fromRawValue<ModificationRef::Name>(std::string_view text) {
    return refNames.find(text);
}
void encodeJson(fundix::Encoder& e, ModificationRef::Name name) { e.encode(rawValue(name)); }
ModificationRef::Name decodeJson(const fundix::Decoder& d, fundix::Tag<ModificationRef::Name>) { return refNames.decode(d); }

void encodeJson(fundix::Encoder& e, const ModificationRef& ref) {
    if (const auto* ptr = ref.ptr())
        e.encode(*ptr);
    else
        e.encode(ref.isRemove() ? ModificationRef::Name::remove : ModificationRef::Name::add);
}

ModificationRef decodeJson(const fundix::Decoder& d, fundix::Tag<ModificationRef>) {
    // Whatever reads as a pointer is an update; the pointer's own failure is never the answer.
    if (auto ptr = d.attempt<RepoFilePtr>()) return ModificationRef::update(std::move(*ptr));
    return d.decode<ModificationRef::Name>() == ModificationRef::Name::remove ? ModificationRef::remove() : ModificationRef::addLocal();
}

std::string_view rawValue(MergeModificationRef::Name name) { return mergeNames.raw(name); }
template <>
std::optional<MergeModificationRef::Name> fromRawValue<MergeModificationRef::Name>(std::string_view text) {
    return mergeNames.find(text);
}
void encodeJson(fundix::Encoder& e, MergeModificationRef::Name name) { e.encode(rawValue(name)); }
MergeModificationRef::Name decodeJson(const fundix::Decoder& d, fundix::Tag<MergeModificationRef::Name>) { return mergeNames.decode(d); }

void encodeJson(fundix::Encoder& e, const MergeModificationRef& ref) {
    detail::beginObject(e, 2);
    e.encode(key(Key::name), ref.name());
    if (const auto* path = ref.path())
        e.encode(key(Key::path), *path);
    else
        e.encode(key(Key::ptr), *ref.ptr());
}

MergeModificationRef decodeJson(const fundix::Decoder& d, fundix::Tag<MergeModificationRef>) {
    switch (d.decode<MergeName>(key(Key::name))) {
        case MergeName::deleted: return MergeModificationRef::deleted(d.decode<fundix::FilePath>(key(Key::path)));
        case MergeName::added: return MergeModificationRef::added(d.decode<RepoFilePtr>(key(Key::ptr)));
        case MergeName::modified: return MergeModificationRef::modified(d.decode<RepoFilePtr>(key(Key::ptr)));
        case MergeName::renamed: return MergeModificationRef::renamed(d.decode<RepoFilePtr>(key(Key::ptr)));
    }
    return MergeModificationRef::renamed(d.decode<RepoFilePtr>(key(Key::ptr)));
}

}  // namespace tessel
