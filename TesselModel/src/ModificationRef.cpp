#include "tesselmodel/ModificationRef.h"

#include "CodingSupport.h"

namespace tessel {
namespace {

using MergeName = MergeModificationRef::Name;
using Key = MergeModificationRef::CodingKeys;

constexpr std::string_view key(Key k) { return fundix::stringValue(k); }

}  // namespace

void encodeJson(fundix::Encoder& e, ModificationRef::Name name) { e.encode(fundix::stringValue(name)); }
ModificationRef::Name decodeJson(const fundix::Decoder& d, fundix::Tag<ModificationRef::Name>) {
    return detail::decodeCase<ModificationRef::Name>(d, "ModificationRef.Name");
}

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

void encodeJson(fundix::Encoder& e, MergeName name) { e.encode(fundix::stringValue(name)); }
MergeName decodeJson(const fundix::Decoder& d, fundix::Tag<MergeName>) { return detail::decodeCase<MergeName>(d, "MergeModificationRef.Name"); }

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
