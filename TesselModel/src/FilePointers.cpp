#include "tesselmodel/FilePointers.h"

#include "CodingSupport.h"

namespace tessel {

void encodeJson(fundix::Encoder& e, const Author& author) {
    detail::beginObject(e, 4);
    e.encodeIfPresent("id", author.id);
    e.encodeIfPresent("name", author.name);
    e.encodeIfPresent("email", author.email);
    e.encodeIfPresent("avatar", author.avatar);
}

Author decodeJson(const fundix::Decoder& d, fundix::Tag<Author>) {
    d.requireObject();
    Author a;
    a.id = d.decodeIfPresent<UserId>("id");
    a.name = d.decodeIfPresent<std::string>("name");
    a.email = d.decodeIfPresent<std::string>("email");
    a.avatar = d.decodeIfPresent<fundix::URL>("avatar");
    return a;
}

void encodeJson(fundix::Encoder& e, const RepoFilePtr& ptr) {
    detail::beginObject(e, 4);
    e.encode("path", ptr.path);
    e.encode("revision", ptr.revision);
    e.encodeIfPresent("timestamp", ptr.timestamp);
    if (ptr.lastCommiter) e.encode("lastCommiter", *ptr.lastCommiter);
}

RepoFilePtr decodeJson(const fundix::Decoder& d, fundix::Tag<RepoFilePtr>) {
    RepoFilePtr p;
    p.path = d.decode<fundix::FilePath>("path");
    p.revision = d.decode<fundix::SHA>("revision");
    p.timestamp = d.decodeIfPresent<fundix::Date>("timestamp");
    p.lastCommiter = d.decodeIfPresent<Author>("lastCommiter");
    return p;
}

std::optional<fundix::FilePath> RepoFileRef::path() const {
    if (!ptr_) return std::nullopt;
    return ptr_->path;
}

void encodeJson(fundix::Encoder& e, const RepoFileRef& ref) {
    if (ref.ptr())
        e.encode(*ref.ptr());
    else
        e.encodeNull();
}

RepoFileRef decodeJson(const fundix::Decoder& d, fundix::Tag<RepoFileRef>) {
    if (d.isNull()) return {};
    if (auto ptr = d.attempt<RepoFilePtr>()) return RepoFileRef(std::move(*ptr));
    return {};
}

}  // namespace tessel

std::size_t std::hash<tessel::RepoFilePtr>::operator()(const tessel::RepoFilePtr& p) const {
    std::size_t h = std::hash<fundix::FilePath>{}(p.path);
    return h ^ (std::hash<fundix::SHA>{}(p.revision) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}
