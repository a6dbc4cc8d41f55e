#include "tesselmodel/FileStateError.h"

#include <fundix/PlatformError.h>
#include <fundix/ReportableError.h>

#include "CodingSupport.h"

namespace tessel {

namespace {
using FileStateErrorKey = FileStateError::CodingKeys;
using fundix::stringValue;
}  // namespace

bool operator==(const FileStateError::Other& a, const FileStateError::Other& b) {
    return fundix::PlatformError::from(a.error) == fundix::PlatformError::from(b.error);
}

const DiffError* FileStateError::diffError() const { return std::get_if<DiffError>(&value_); }

const fundix::Error* FileStateError::otherError() const {
    auto* o = std::get_if<Other>(&value_);
    return o ? &o->error : nullptr;
}

std::optional<fundix::ReportableErrors> FileStateError::reportableErrors() const {
    if (const auto* d = diffError()) return d->reportableErrors();
    if (const auto* o = otherError()) return fundix::reportableErrors(*o);
    return std::nullopt;
}

std::string FileStateError::description() const {
    std::string out(stringValue(name()));
    if (auto* f = fileInfoError()) return out + "(" + std::string(f->rawValue()) + ")";
    if (auto* d = diffError()) return out + "(" + d->description() + ")";
    return out + "(" + otherError()->description() + ")";
}

void encodeJson(fundix::Encoder& e, FileStateError::Name name) { e.encode(stringValue(name)); }

FileStateError::Name decodeJson(const fundix::Decoder& d, fundix::Tag<FileStateError::Name>) {
    return detail::decodeCase<FileStateError::Name>(d, "Name");
}

void encodeJson(fundix::Encoder& e, const FileStateError& error) {
    auto key = stringValue(FileStateErrorKey::error);
    e.encode(stringValue(FileStateErrorKey::name), error.name());
    if (auto* f = error.fileInfoError())
        e.encode(key, *f);
    else if (auto* d = error.diffError())
        e.encode(key, *d);
    else
        e.encode(key, *error.otherError());
}

FileStateError decodeJson(const fundix::Decoder& d, fundix::Tag<FileStateError>) {
    auto key = stringValue(FileStateErrorKey::error);
    switch (d.decode<FileStateError::Name>(stringValue(FileStateErrorKey::name))) {
        case FileStateError::Name::fileInfoError: return FileStateError::fileInfo(d.decode<FileInfoError>(key));
        case FileStateError::Name::diffError: return FileStateError::diff(d.decode<DiffError>(key));
        case FileStateError::Name::other: break;
    }
    return FileStateError::other(d.decode<fundix::Error>(key));
}

}  // namespace tessel
