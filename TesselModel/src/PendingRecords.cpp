#include "tesselmodel/PendingRecords.h"

namespace tessel {

void encodeJson(fundix::Encoder& e, const FileId& id) { e.encode(id.rawValue); }
FileId decodeJson(const fundix::Decoder& d, fundix::Tag<FileId>) { return FileId(d.decode<std::string>()); }

void encodeJson(fundix::Encoder& e, const Author& a) {
    e.makeObject();
    if (a.id) e.encode("id", a.id->rawValue);
    e.encodeIfPresent("name", a.name);
    e.encodeIfPresent("email", a.email);
    e.encodeIfPresent("avatar", a.avatar);
}
Author decodeJson(const fundix::Decoder& d, fundix::Tag<Author>) {
    Author a;
    if (auto id = d.decodeIfPresent<std::string>("id")) a.id = UserId{*id};
    a.name = d.decodeIfPresent<std::string>("name");
    a.email = d.decodeIfPresent<std::string>("email");
    a.avatar = d.decodeIfPresent<fundix::URL>("avatar");
    return a;
}

void encodeJson(fundix::Encoder& e, const RepoFilePtr& p) {
    e.encode("path", p.path);
    e.encode("revision", p.revision);
    e.encodeIfPresent("timestamp", p.timestamp);
    e.encodeIfPresent("lastCommiter", p.lastCommiter);
}
RepoFilePtr decodeJson(const fundix::Decoder& d, fundix::Tag<RepoFilePtr>) {
    return RepoFilePtr{d.decode<fundix::FilePath>("path"), d.decode<fundix::SHA>("revision"),
                       d.decodeIfPresent<fundix::Date>("timestamp"), d.decodeIfPresent<Author>("lastCommiter")};
}

void encodeJson(fundix::Encoder& e, ConflictState s) { e.encode(static_cast<bool>(s)); }
ConflictState decodeJson(const fundix::Decoder& d, fundix::Tag<ConflictState>) {
    return static_cast<ConflictState>(d.decode<bool>());
}
void encodeJson(fundix::Encoder& e, FileDiffState s) { e.encode(static_cast<bool>(s)); }
FileDiffState decodeJson(const fundix::Decoder& d, fundix::Tag<FileDiffState>) {
    return static_cast<FileDiffState>(d.decode<bool>());
}

void encodeJson(fundix::Encoder& e, const BundleId& id) { e.encode(id.rawValue); }
BundleId decodeJson(const fundix::Decoder& d, fundix::Tag<BundleId>) { return BundleId{d.decode<std::string>()}; }

bool ResolvedFileRevision::matches(const ResolvedFileRevision& other) const {
    if (auto* a = std::get_if<fundix::LocalFilePtr>(&value)) {
        auto* b = std::get_if<fundix::LocalFilePtr>(&other.value);
        return b && a->matches(*b);
    }
    auto* a = std::get_if<RepoFilePtr>(&value);
    auto* b = std::get_if<RepoFilePtr>(&other.value);
    return b && a->revision == b->revision && a->path == b->path;
}
void encodeJson(fundix::Encoder& e, const ResolvedFileRevision& r) {
    std::visit([&](const auto& p) { e.encode(p); }, r.value);
}
ResolvedFileRevision decodeJson(const fundix::Decoder& d, fundix::Tag<ResolvedFileRevision>) {
    if (auto local = d.attempt<fundix::LocalFilePtr>()) return ResolvedFileRevision::local(*local);
    return ResolvedFileRevision::remote(d.decode<RepoFilePtr>());
}

namespace {
constexpr const char* refNames[] = {"deleted", "added", "modified", "renamed"};
}

void encodeJson(fundix::Encoder& e, const MergeModificationRef& r) {
    e.encode("name", refNames[static_cast<int>(r.kind)]);
    std::visit([&](const auto& p) { e.encode("arg", p); }, r.payload);
}
MergeModificationRef decodeJson(const fundix::Decoder& d, fundix::Tag<MergeModificationRef>) {
    auto name = d.decode<std::string>("name");
    for (int i = 0; i < 4; ++i) {
        if (name != refNames[i]) continue;
        auto kind = static_cast<MergeModificationRef::Kind>(i);
        if (kind == MergeModificationRef::Kind::deleted) return {kind, d.decode<fundix::FilePath>("arg")};
        return {kind, d.decode<RepoFilePtr>("arg")};
    }
    d.nested("name").throwDataCorrupted("unknown modification " + name);
}

}  // namespace tessel

namespace tessel {

void encodeJson(fundix::Encoder& e, const Issue::Links& links) {
    e.makeObject();
    e.encodeIfPresent("jira", links.jira);
}
Issue::Links decodeJson(const fundix::Decoder& d, fundix::Tag<Issue::Links>) {
    d.requireObject();
    return Issue::Links{d.decodeIfPresent<fundix::URL>("jira")};
}
void encodeJson(fundix::Encoder& e, const Issue& issue) {
    e.encode("key", issue.key);
    e.encodeIfPresent("links", issue.links);
}
Issue decodeJson(const fundix::Decoder& d, fundix::Tag<Issue>) {
    return Issue{d.decode<std::string>("key"), d.decodeIfPresent<Issue::Links>("links")};
}

}  // namespace tessel
