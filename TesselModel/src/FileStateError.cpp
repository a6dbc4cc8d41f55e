#include "tesselmodel/FileStateError.h"

#include <array>

#include <fundix/PlatformError.h>
#include <fundix/ReportableError.h>

namespace tessel {

namespace {
constexpr std::array<std::string_view, 3> fileStateErrorNames = {"fileInfoError", "diffError", "other"};
}  // namespace

std::string_view toString(FileStateError::Name name) { return fileStateErrorNames.at(static_cast<std::size_t>(name)); }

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
    std::string out(toString(name()));
    if (auto* f = fileInfoError()) return out + "(" + std::string(f->rawValue()) + ")";
    if (auto* d = diffError()) return out + "(" + d->description() + ")";
    return out + "(" + otherError()->description() + ")";
}

void encodeJson(fundix::Encoder& e, const FileStateError& error) {
    e.encode("name", toString(error.name()));
    if (auto* f = error.fileInfoError())
        e.encode("error", *f);
    else if (auto* d = error.diffError())
        e.encode("error", *d);
    else
        e.encode("error", *error.otherError());
}

FileStateError decodeJson(const fundix::Decoder& d, fundix::Tag<FileStateError>) {
    auto text = d.decode<std::string>("name");
    if (text == fileStateErrorNames[0]) return FileStateError::fileInfo(d.decode<FileInfoError>("error"));
    if (text == fileStateErrorNames[1]) return FileStateError::diff(d.decode<DiffError>("error"));
    if (text == fileStateErrorNames[2]) return FileStateError::other(d.decode<fundix::Error>("error"));
    d.nested("name").throwDataCorrupted("Cannot initialize Name from an invalid String value");
}

}  // namespace tessel
