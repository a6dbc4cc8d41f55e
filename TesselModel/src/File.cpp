/*
 * Holds the record of one file, with its local reference and its head and origin pointers, and
 * converts it to and from JSON. The setters for local and origin assert after assigning that at
 * least one of the two is set, while the constructor does not check, so empty and decoded records
 * may have neither. New records come from makeFile, which fills in a missing id.
 */
#include "tesselmodel/File.h"

#include "CodingSupport.h"

#include <fundix/Assert.h>

namespace tessel {
namespace {

constexpr std::string_view kSourceFile = "TesselModel/File";
using FileRecordKey = _File::CodingKeys;
using fundix::stringValue;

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

// Has neither local nor origin, a state the setters below would assert on.
_File _File::empty() {
    return _File(FileId::empty(), BranchId::empty(), fundix::LocalFileRef::none(), {}, {}, std::nullopt, std::nullopt, std::nullopt);
}

// The check runs on the new state, so order matters when a file moves from local to origin: set
// the origin first, or use setLocalAndOrigin, since clearing local while origin is none trips the
// assertion.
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

// Assigns both before the single check, so no half-changed state is tested.
void _File::setLocalAndOrigin(fundix::LocalFileRef local, RepoFileRef origin) {
    local_ = std::move(local);
    // An equal origin is left in place, not reassigned.
    if (!(origin_ == origin)) origin_ = std::move(origin);
    fundix::AssertFundix::assertClosure([&] { return !local_.isEmpty() || !origin_.isNone(); },
                                        [] { return std::string("Either local or origin should be set"); }, kSourceFile,
                                        __LINE__);
}

// False is stored as no value, which encodeIfPresent then treats as absent; a decoded or
// constructed record can still hold an explicit false.
void _File::setShouldAutoGet(bool value) {
    if (value)
        autoget_ = true;
    else
        autoget_.reset();
}

// The local pointer comes first, then head, then origin; the result is empty if none of them has a
// path.
std::optional<fundix::FilePath> _File::path() const {
    if (const auto* ptr = local_.ptrIfPresent()) return ptr->path;
    if (auto p = head.path()) return p;
    return origin_.path();
}

// Remote modifications and uploaded pointers start as unknown, not as false or an empty map.
fundix::Box<_File> makeFile(NewFile a) {
    return fundix::Box<_File>(_File(a.id ? std::move(*a.id) : FileId::make(), std::move(a.branchId), std::move(a.local),
                                    std::move(a.head), std::move(a.origin), std::nullopt, std::nullopt, a.shouldAutoGet));
}

namespace {

// The standard form of a map whose keys are neither texts nor integers: key, value, key, value, ...
void encodeUploadedPtrs(fundix::Encoder e, const std::map<fundix::SHA, fundix::FilePath>& map) {
    fundix::encodeFlatMap(e, map);
}

// "head" and "origin" must be present; a value that is no pointer, null included, reads as none.
RepoFileRef decodeFilePointer(const fundix::Decoder& d, FileRecordKey k) {
    auto key = stringValue(k);
    if (!d.contains(key)) d.throwKeyNotFound(key);
    return d.nested(key).decode<RepoFileRef>();
}

}  // namespace

void encodeJson(fundix::Encoder& e, const _File& f) {
    detail::beginObject(e, 9);
    e.encode(stringValue(FileRecordKey::id), f.id());
    e.encode(stringValue(FileRecordKey::branchId), f.branchId);
    e.encode(stringValue(FileRecordKey::local), f.local());
    e.encode(stringValue(FileRecordKey::head), f.head);
    e.encode(stringValue(FileRecordKey::origin), f.origin());
    e.encodeIfPresent(stringValue(FileRecordKey::hasRemoteModifications), f.hasRemoteModifications);
    // An empty map is still written, so it stays distinct from an unset one.
    if (f.uploadedPtrs) encodeUploadedPtrs(e.nested(stringValue(FileRecordKey::uploadedPtrs)), *f.uploadedPtrs);
    e.encodeIfPresent(stringValue(FileRecordKey::autoget), f.autoget());
}

// Values are read into locals because a parenthesised constructor call may evaluate its arguments
// in any order; this way the keys are read in a fixed order and the first bad one decides the
// error.
_File decodeJson(const fundix::Decoder& d, fundix::Tag<_File>) {
    auto id = d.decode<FileId>(stringValue(FileRecordKey::id));
    auto branchId = d.decode<BranchId>(stringValue(FileRecordKey::branchId));
    auto local = d.decode<fundix::LocalFileRef>(stringValue(FileRecordKey::local));
    auto head = decodeFilePointer(d, FileRecordKey::head);
    auto origin = decodeFilePointer(d, FileRecordKey::origin);
    auto modified = d.decodeIfPresent<bool>(stringValue(FileRecordKey::hasRemoteModifications));
    std::optional<std::map<fundix::SHA, fundix::FilePath>> uptrs;
    // A missing key and a null both leave the map unset.
    if (auto key = stringValue(FileRecordKey::uploadedPtrs); d.contains(key) && !d.isNull(key))
        uptrs = fundix::decodeFlatMap<std::map<fundix::SHA, fundix::FilePath>>(d.nested(key));
    auto autoget = d.decodeIfPresent<bool>(stringValue(FileRecordKey::autoget));
    return _File(std::move(id), std::move(branchId), std::move(local), std::move(head), std::move(origin), modified,
                 std::move(uptrs), autoget);
}

}  // namespace tessel
