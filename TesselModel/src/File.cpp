#include "tesselmodel/File.h"

#include "CodingSupport.h"

#include <fundix/Assert.h>

namespace tessel {
namespace {

constexpr std::string_view kSourceFile = "TesselModel/File";

}  // namespace

_File::_File(FileId id, BranchId branchId, fundix::LocalFileRef local, RepoFileRef head, RepoFileRef origin,
             std::optional<bool> hasRemoteModifications, std::optional<std::map<fundix::SHA, fundix::FilePath>> uploadedPtrs,
             std::optional<bool> autoget)
    : branchId(std::move(branchId)),
      head(std::move(head)),
      hasRemoteModifications(hasRemoteModifications),
      uploadedPtrs(std::move(uploadedPtrs)),
      id_(std::move(id)),
      local_(std::move(local)),
      origin_(std::move(origin)),
      autoget_(autoget) {}

_File _File::empty() { return _File(FileId::empty(), BranchId::empty(), fundix::LocalFileRef::none(), {}, {}); }

void _File::setLocal(fundix::LocalFileRef local) {
    local_ = std::move(local);
    fundix::AssertFundix::assertClosure([&] { return !local_.isEmpty() || !origin_.isNone(); },
                                        [] { return std::string("Either local or origin should be set"); }, kSourceFile,
                                        33);
}

void _File::setOrigin(RepoFileRef origin) {
    origin_ = std::move(origin);
    fundix::AssertFundix::assertClosure([&] { return !local_.isEmpty() || !origin_.isNone(); },
                                        [] { return std::string("Either local or origin should be set"); }, kSourceFile,
                                        39);
}

void _File::setLocalAndOrigin(fundix::LocalFileRef local, RepoFileRef origin) {
    local_ = std::move(local);
    if (!(origin_ == origin)) origin_ = std::move(origin);
    fundix::AssertFundix::assertClosure([&] { return !local_.isEmpty() || !origin_.isNone(); },
                                        [] { return std::string("Either local or origin should be set"); }, kSourceFile,
                                        __LINE__);
}

void _File::setShouldAutoGet(bool value) {
    if (value)
        autoget_ = true;
    else
        autoget_.reset();
}

std::optional<fundix::FilePath> _File::path() const {
    if (const auto* ptr = local_.ptrIfPresent()) return ptr->path;
    if (auto p = head.path()) return p;
    return origin_.path();
}

fundix::Box<_File> makeFile(NewFile a) {
    return fundix::Box<_File>(_File(a.id ? std::move(*a.id) : FileId::make(), std::move(a.branchId), std::move(a.local),
                                    std::move(a.head), std::move(a.origin), std::nullopt, std::nullopt, a.shouldAutoGet));
}

namespace {

// The standard form of a map whose keys are neither texts nor integers: key, value, key, value, ...
void encodeUploadedPtrs(fundix::Encoder e, const std::map<fundix::SHA, fundix::FilePath>& map) {
    fundix::encodeFlatMap(e, map);
}

}  // namespace

void encodeJson(fundix::Encoder& e, const _File& f) {
    detail::beginObject(e, 9);
    e.encode("id", f.id());
    e.encode("branchId", f.branchId);
    e.encode("local", f.local());
    e.encode("head", f.head);
    e.encode("origin", f.origin());
    e.encodeIfPresent("modified", f.hasRemoteModifications);
    if (f.uploadedPtrs) encodeUploadedPtrs(e.nested("uptrs"), *f.uploadedPtrs);
    e.encodeIfPresent("autoget", f.autoget());
}

_File decodeJson(const fundix::Decoder& d, fundix::Tag<_File>) {
    auto id = d.decode<FileId>("id");
    auto branchId = d.decode<BranchId>("branchId");
    auto local = d.decode<fundix::LocalFileRef>("local");
    if (!d.contains("head")) d.throwKeyNotFound("head");
    auto head = d.nested("head").decode<RepoFileRef>();
    if (!d.contains("origin")) d.throwKeyNotFound("origin");
    auto origin = d.nested("origin").decode<RepoFileRef>();
    auto modified = d.decodeIfPresent<bool>("modified");
    std::optional<std::map<fundix::SHA, fundix::FilePath>> uptrs;
    if (d.contains("uptrs") && !d.isNull("uptrs"))
        uptrs = fundix::decodeFlatMap<std::map<fundix::SHA, fundix::FilePath>>(d.nested("uptrs"));
    auto autoget = d.decodeIfPresent<bool>("autoget");
    return _File(std::move(id), std::move(branchId), std::move(local), std::move(head), std::move(origin), modified,
                 std::move(uptrs), autoget);
}

}  // namespace tessel
