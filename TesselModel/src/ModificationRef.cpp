#include "tesselmodel/ModificationRef.h"

#include "CodingSupport.h"

namespace tessel {

void encodeJson(fundix::Encoder& e, const ModificationRef& ref) {
    if (const auto* ptr = ref.ptr())
        e.encode(*ptr);
    else
        e.encode(ref.isRemove() ? "remove" : "add");
}

ModificationRef decodeJson(const fundix::Decoder& d, fundix::Tag<ModificationRef>) {
    if (auto ptr = d.attempt<RepoFilePtr>()) return ModificationRef::update(std::move(*ptr));
    auto name = d.decode<std::string>();
    if (name == "remove") return ModificationRef::remove();
    if (name == "add") return ModificationRef::addLocal();
    d.throwDataCorrupted("Cannot initialize ModificationRef.Name from an invalid String value");
}

namespace {
constexpr std::string_view kNames[] = {"d", "a", "m", "r"};
}

void encodeJson(fundix::Encoder& e, const MergeModificationRef& ref) {
    detail::beginObject(e, 3);
    e.encode("n", kNames[static_cast<std::size_t>(ref.name())]);
    if (const auto* path = ref.path())
        e.encode("path", *path);
    else
        e.encode("ptr", *ref.ptr());
}

MergeModificationRef decodeJson(const fundix::Decoder& d, fundix::Tag<MergeModificationRef>) {
    auto n = d.decode<std::string>("n");
    if (n == "d") return MergeModificationRef::deleted(d.decode<fundix::FilePath>("path"));
    if (n == "a") return MergeModificationRef::added(d.decode<RepoFilePtr>("ptr"));
    if (n == "m") return MergeModificationRef::modified(d.decode<RepoFilePtr>("ptr"));
    if (n == "r") return MergeModificationRef::renamed(d.decode<RepoFilePtr>("ptr"));
    d.nested("n").throwDataCorrupted("Cannot initialize MergeModificationRef.Name from an invalid String value");
}

}  // namespace tessel
