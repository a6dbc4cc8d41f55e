/*
 * Models the ways in which diffing a document can fail, with a readable description, equality and
 * a JSON form for each. The error is a variant whose index doubles as its Name, and the code
 * switches on that name before it dereferences an accessor. In JSON the name is written beside arg
 * and arg2, or beside a nested error for the kind that carries a foreign one. Carried errors come
 * back as platform errors, whatever type they had before.
 */
#include "tesselmodel/DiffError.h"

#include <fundix/ReportableError.h>

#include "tesselmodel/Result.h"

#include "CodingSupport.h"

namespace tessel {
namespace {
using DiffErrorKey = DiffError::CodingKeys;
constexpr std::string_view key(DiffErrorKey k) { return fundix::stringValue(k); }
}  // namespace

bool operator==(const PathOrPtr& a, const PathOrPtr& b) {
    // A path never equals a pointer, even if both lead to the same file. Past this branch a must
    // hold a pointer, which makes the std::get below valid.
    if (auto* p = std::get_if<fundix::FilePath>(&a.value)) {
        auto* q = std::get_if<fundix::FilePath>(&b.value);
        return q && p->rawValue == q->rawValue;
    }
    auto* q = std::get_if<fundix::LocalFilePtr>(&b.value);
    return q && std::get<fundix::LocalFilePtr>(a.value).matches(*q);
}

void encodeJson(fundix::Encoder& e, const PathOrPtr& value) {
    // The payload is written bare, with nothing to say which kind it is; the decoder has to tell
    // from its form.
    std::visit([&](const auto& payload) { e.encode(payload); }, value.value);
}

PathOrPtr decodeJson(const fundix::Decoder& d, fundix::Tag<PathOrPtr>) {
    // The pointer form is tried first, and a value that does not fit it is read as a path.
    if (auto ptr = d.attempt<fundix::LocalFilePtr>()) return PathOrPtr::ptr(std::move(*ptr));
    return PathOrPtr::path(d.decode<fundix::FilePath>());
}

DiffError DiffError::versionMismatch(std::optional<FileInfo> format, std::optional<FileInfo> expected) {
    return DiffError(VersionMismatch{std::move(format), std::move(expected)});
}
DiffError DiffError::fileDoesNotExist(PathOrPtr file) { return DiffError(Missing{std::move(file)}); }
DiffError DiffError::fileModified(fundix::FilePath path) { return DiffError(Modified{std::move(path)}); }
DiffError DiffError::broken() { return DiffError(Broken{}); }
DiffError DiffError::duplicatedLayers() { return DiffError(Duplicated{}); }
DiffError DiffError::other(fundix::Error error) { return DiffError(Other{std::move(error)}); }

// Relies on Name listing its enumerators in the same order as the alternatives of storage_.
// Reordering one without the other would mislabel errors, and the switches below would then
// dereference null.
DiffError::Name DiffError::name() const { return static_cast<Name>(storage_.index()); }

// Two levels of absence: a null pointer means that this is not a version mismatch, an empty
// optional that it is one with no format given. Like the accessors below, it points into this
// object and must not outlive it.
const std::optional<FileInfo>* DiffError::format() const {
    auto* v = std::get_if<VersionMismatch>(&storage_);
    return v ? &v->format : nullptr;
}
const std::optional<FileInfo>* DiffError::expected() const {
    auto* v = std::get_if<VersionMismatch>(&storage_);
    return v ? &v->expected : nullptr;
}
const PathOrPtr* DiffError::missingFile() const {
    auto* v = std::get_if<Missing>(&storage_);
    return v ? &v->file : nullptr;
}
const fundix::FilePath* DiffError::modifiedPath() const {
    auto* v = std::get_if<Modified>(&storage_);
    return v ? &v->path : nullptr;
}
const fundix::Error* DiffError::carried() const {
    auto* v = std::get_if<Other>(&storage_);
    return v ? &v->error : nullptr;
}

std::optional<fundix::ReportableErrors> DiffError::reportableErrors() const {
    const auto* error = carried();
    // Kinds without a carried error have nothing to report.
    return error ? fundix::reportableErrors(*error) : std::nullopt;
}

namespace {

std::string fileText(const PathOrPtr& file) {
    if (auto* p = std::get_if<fundix::FilePath>(&file.value)) return p->rawValue;
    return std::get<fundix::LocalFilePtr>(file.value).path.rawValue;
}

// The carried error of `other` as a platform error object. Errors of this system are written in their
// own forms, which need not be platform error objects (a file-information error is a bare text); those
// are read through the type registry when they carry a marker, and otherwise kept as their written
// text, so that a stored diff error never makes the record around it unreadable.
fundix::PlatformError readCarried(const fundix::Decoder& d) {
    // The order runs from most to least specific: a platform error as it stands, then any
    // registered error converted to one, then the raw JSON text.
    if (auto platform = d.attempt<fundix::PlatformError>()) return *platform;
    if (auto any = d.attempt<fundix::Error>()) return fundix::PlatformError::from(*any);
    // The code -2 marks text that could not be read as an error, as distinct from the -1 used for
    // a missing file whose argument could not be read.
    return fundix::PlatformError(
        "DiffError", -2, fundix::Json{{std::string(fundix::PlatformError::localizedDescriptionKey), d.json().dump()}});
}

}  // namespace

void encodeJson(fundix::Encoder& e, DiffError::Name name) { e.encode(fundix::stringValue(name)); }

DiffError::Name decodeJson(const fundix::Decoder& d, fundix::Tag<DiffError::Name>) {
    return detail::decodeCase<DiffError::Name>(d, "DiffError.Name");
}

std::string DiffError::description() const {
    // Each case uses just the accessor that belongs to its name, so none of the dereferences meets
    // a null pointer.
    switch (name()) {
        case Name::versionMismatch:
            return "The document's format does not fit the available design tools";
        case Name::fileDoesNotExist:
            return "File does not exist: " + fileText(*missingFile());
        case Name::fileModified:
            return "File was modified: " + modifiedPath()->rawValue;
        case Name::broken:
            return "The document is broken";
        case Name::duplicatedLayers:
            return "The document contains duplicated layers";
        case Name::other:
            return carried()->description();
    }
    return {};
}

std::optional<fundix::Json> DiffError::json() const { return fundix::toJson(*this); }

bool operator==(const DiffError& a, const DiffError& b) {
    // Must come first: once the names agree, the accessors used below are non-null on both sides.
    if (a.name() != b.name()) return false;
    switch (a.name()) {
        case DiffError::Name::versionMismatch:
            return *a.format() == *b.format() && *a.expected() == *b.expected();
        case DiffError::Name::fileDoesNotExist:
            return *a.missingFile() == *b.missingFile();
        case DiffError::Name::fileModified:
            return a.modifiedPath()->rawValue == b.modifiedPath()->rawValue;
        case DiffError::Name::broken:
        case DiffError::Name::duplicatedLayers:
            return true;
        case DiffError::Name::other:
            // Carried errors are compared in platform form, so two of different types are equal if
            // they convert to equal platform errors. This also lets an error match its decoded
            // copy, if converting gives the same result as the round trip.
            return fundix::PlatformError::from(*a.carried()) == fundix::PlatformError::from(*b.carried());
    }
    return false;
}

void encodeJson(fundix::Encoder& e, const DiffError& error) {
    // The name decides which keys follow, and the decoder reads it first for the same reason.
    // Broken and duplicated layers write nothing else.
    e.encode(key(DiffErrorKey::name), error.name());
    switch (error.name()) {
        case DiffError::Name::versionMismatch:
            // Both sides are optional, and the decoder reads them back with decodeIfPresent, so a
            // mismatch with neither known is still a mismatch.
            e.encodeNullable(key(DiffErrorKey::arg), *error.format());
            e.encodeNullable(key(DiffErrorKey::arg2), *error.expected());
            break;
        case DiffError::Name::fileDoesNotExist:
            e.encode(key(DiffErrorKey::arg), *error.missingFile());
            break;
        case DiffError::Name::fileModified:
            e.encode(key(DiffErrorKey::arg), *error.modifiedPath());
            break;
        case DiffError::Name::broken:
        case DiffError::Name::duplicatedLayers:
            break;
        case DiffError::Name::other: {
            // The carried error gets its own nested encoder, so its keys cannot clash with name
            // and arg.
            fundix::Encoder carried = e.nested(key(DiffErrorKey::error));
            detail::encodeAnyError(carried, *error.carried());
            break;
        }
    }
}

DiffError decodeJson(const fundix::Decoder& d, fundix::Tag<DiffError>) {
    switch (d.decode<DiffError::Name>(key(DiffErrorKey::name))) {
        case DiffError::Name::versionMismatch:
            return DiffError::versionMismatch(d.decodeIfPresent<FileInfo>(key(DiffErrorKey::arg)),
                                              d.decodeIfPresent<FileInfo>(key(DiffErrorKey::arg2)));
        case DiffError::Name::fileDoesNotExist:
            // Here the argument is read as a local file pointer alone. If that fails, the result
            // is an other error with code -1 and a general text, so its name is no longer
            // fileDoesNotExist.
            if (auto ptr = d.attempt<fundix::LocalFilePtr>(key(DiffErrorKey::arg)))
                return DiffError::fileDoesNotExist(PathOrPtr::ptr(*ptr));
            return DiffError::other(fundix::PlatformError(
                "DiffError", -1,
                fundix::Json{{std::string(fundix::PlatformError::localizedDescriptionKey), "File does not exist"}}));
        case DiffError::Name::fileModified:
            return DiffError::fileModified(d.decode<fundix::FilePath>(key(DiffErrorKey::arg)));
        case DiffError::Name::broken:
            return DiffError::broken();
        case DiffError::Name::duplicatedLayers:
            return DiffError::duplicatedLayers();
        case DiffError::Name::other:
            return DiffError::other(readCarried(d.nested(key(DiffErrorKey::error))));
    }
    // Each enumerator returns above, so this is reached just for a value outside the enum.
    return DiffError::broken();
}

DiffError errorFromPlatformError(const fundix::PlatformError& error, fundix::Tag<DiffError>) {
    // Platform errors are wrapped whole and not matched to a more specific kind; the tag argument
    // serves to select this overload.
    return DiffError::other(error);
}

}  // namespace tessel
