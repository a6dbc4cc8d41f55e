#include "tesselcore/Sync/SyncError.h"

#include <mutex>

#include <fundix/PlatformError.h>
#include <fundix/ReportableError.h>
#include <tesselmodel/DiffError.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/RepoError.h>
#include <tesselmodel/SketchMergeError.h>

#include "tesselcore/FileActions/DownloadRecords.h"
#include "tesselcore/Loaders/PreviewError.h"

namespace tesselcore {

namespace {

using SyncErrorKey = SyncError::CodingKeys;

// The case that wraps an error of this dynamic type, if any.
std::optional<SyncError::Name> wrappingCase(const fundix::Error& error) {
    if (error.is<tessel::FileInfoError>()) return SyncError::Name::fileInfoError;
    if (error.is<tessel::DiffError>()) return SyncError::Name::diffError;
    if (error.is<tessel::RepoError>()) return SyncError::Name::repoError;
    if (error.is<tessel::SketchMergeError>()) return SyncError::Name::mergeError;
    if (error.is<GetFileError>()) return SyncError::Name::getFileError;
    if (error.is<PreviewError>()) return SyncError::Name::previewError;
    return std::nullopt;
}

fundix::Json wrappedJson(SyncError::Name name, const fundix::Error& error) {
    switch (name) {
        case SyncError::Name::fileInfoError: return fundix::toJson(*error.as<tessel::FileInfoError>());
        case SyncError::Name::diffError: return fundix::toJson(*error.as<tessel::DiffError>());
        case SyncError::Name::repoError: return fundix::toJson(*error.as<tessel::RepoError>());
        case SyncError::Name::mergeError: return fundix::toJson(*error.as<tessel::SketchMergeError>());
        case SyncError::Name::getFileError: return fundix::toJson(*error.as<GetFileError>());
        case SyncError::Name::previewError: return fundix::toJson(*error.as<PreviewError>());
        default: break;
    }
    // `other`: the error's own form when it has one and writing it succeeds, else its platform object.
    std::optional<fundix::Json> own;
    try {
        own = error.base().json();
    } catch (...) {
        own.reset();
    }
    if (own) return *own;
    return fundix::toJson(fundix::PlatformError::from(error));
}

std::mutex supportLock;
std::string& supportAddressStorage() {
    static std::string address = "support@tessel.app";
    return address;
}

}  // namespace

void encodeJson(fundix::Encoder& e, SyncError::Name name) { e.encode(fundix::stringValue(name)); }

SyncError::Name decodeJson(const fundix::Decoder& d, fundix::Tag<SyncError::Name>) {
    if (auto name = fundix::caseOfText<SyncError::Name>(d.decode<std::string>())) return *name;
    d.throwDataCorrupted("Cannot initialize SyncError.Name from an invalid String value");
}

SyncError::SyncError(const fundix::Error& error) : name_(Name::other), payload_(error) {
    if (const auto* sync = error.as<SyncError>()) {
        *this = *sync;
        return;
    }
    if (auto name = wrappingCase(error)) name_ = *name;
}

const std::optional<fundix::FilePath>* SyncError::renameFrom() const {
    const auto* paths = std::get_if<Paths>(&payload_);
    return paths ? &paths->renameFrom : nullptr;
}

const fundix::FilePath* SyncError::destination() const {
    const auto* paths = std::get_if<Paths>(&payload_);
    return paths ? &paths->to : nullptr;
}

std::optional<fundix::ReportableErrors> SyncError::reportableErrors() const {
    const fundix::Error* error = wrapped();
    if (!error) return std::nullopt;
    switch (name_) {
        case Name::mergeError:
            if (dynamic_cast<const fundix::ReportableError*>(&error->base())) return fundix::reportableErrors(*error);
            return std::nullopt;
        case Name::previewError:
            if (const auto* preview = error->as<PreviewError>()) return fundix::reportableErrors(preview->carried());
            return std::nullopt;
        case Name::diffError:
        case Name::repoError:
        case Name::getFileError:
        case Name::other: return fundix::reportableErrors(*error);
        default: return std::nullopt;
    }
}

std::string SyncError::description() const {
    std::string text(fundix::stringValue(name_));
    if (const auto* error = wrapped()) return text + "(" + error->description() + ")";
    if (const auto* paths = conflictPaths()) {
        std::string joined;
        for (const auto& p : *paths) joined += (joined.empty() ? "" : ", ") + p;
        return text + "(" + joined + ")";
    }
    if (const auto* t = this->text()) return text + "(" + *t + ")";
    if (const auto* to = destination()) {
        const auto& from = *renameFrom();
        return text + "(" + (from ? from->rawValue + " → " : std::string()) + to->rawValue + ")";
    }
    return text;
}

std::optional<fundix::Json> SyncError::json() const { return fundix::toJson(*this); }

bool operator==(const SyncError& a, const SyncError& b) {
    if (a.name_ != b.name_) return false;
    if (a.name_ == SyncError::Name::other)
        return fundix::PlatformError::from(*a.wrapped()) == fundix::PlatformError::from(*b.wrapped());
    if (const auto* x = a.wrapped()) return *x == *b.wrapped();
    if (const auto* x = a.conflictPaths()) return *x == *b.conflictPaths();
    if (const auto* x = a.text()) return *x == *b.text();
    if (const auto* x = a.destination()) {
        const auto& fa = *a.renameFrom();
        const auto& fb = *b.renameFrom();
        if (fa.has_value() != fb.has_value() || (fa && fa->rawValue != fb->rawValue)) return false;
        return x->rawValue == b.destination()->rawValue;
    }
    return true;
}

void encodeJson(fundix::Encoder& e, const SyncError& error) {
    using fundix::stringValue;
    e.makeObject();
    e.encode(stringValue(SyncErrorKey::name), error.name());
    if (const auto* wrapped = error.wrapped()) {
        e.encode(stringValue(SyncErrorKey::error), wrappedJson(error.name(), *wrapped));
    } else if (const auto* paths = error.conflictPaths()) {
        e.encode(stringValue(SyncErrorKey::arg), *paths);
    } else if (const auto* text = error.text()) {
        e.encode(stringValue(SyncErrorKey::arg), *text);
    } else if (const auto* to = error.destination()) {
        e.encodeNullable(stringValue(SyncErrorKey::arg), *error.renameFrom());
        e.encode(stringValue(SyncErrorKey::arg2), *to);
    }
}

SyncError decodeJson(const fundix::Decoder& d, fundix::Tag<SyncError>) {
    using fundix::stringValue;
    const auto error = stringValue(SyncErrorKey::error);
    const auto arg = stringValue(SyncErrorKey::arg);
    const auto name = d.decode<SyncError::Name>(stringValue(SyncErrorKey::name));
    using N = SyncError::Name;
    switch (name) {
        case N::fileInfoError: return SyncError(name, fundix::Error(d.decode<tessel::FileInfoError>(error)));
        case N::diffError: return SyncError(name, fundix::Error(d.decode<tessel::DiffError>(error)));
        case N::repoError: return SyncError(name, fundix::Error(d.decode<tessel::RepoError>(error)));
        case N::mergeError: return SyncError(name, fundix::Error(d.decode<tessel::SketchMergeError>(error)));
        case N::getFileError: return SyncError(name, fundix::Error(d.decode<GetFileError>(error)));
        case N::previewError: return SyncError(name, fundix::Error(d.decode<PreviewError>(error)));
        // A registered error's own form reads back as that error, anything else as a platform error.
        case N::other: return SyncError::other(d.decode<fundix::Error>(error));
        case N::conflict: return SyncError::conflict(d.decode<std::vector<std::string>>(arg));
        case N::noDiff: return SyncError::noDiff(d.decode<std::string>(arg));
        case N::hasUncommitedChanges: return SyncError::hasUncommitedChanges(d.decode<std::string>(arg));
        case N::hasStashedChanges: return SyncError::hasStashedChanges(d.decode<std::string>(arg));
        case N::fileExistsAtDestination: {
            auto from = d.decodeIfPresent<fundix::FilePath>(arg);
            return SyncError::fileExistsAtDestination(std::move(from), d.decode<fundix::FilePath>(stringValue(SyncErrorKey::arg2)));
        }
        default: return SyncError(name);
    }
}

std::string EmptyModelError::errorDescription() const { return "Something went wrong. Please contact " + supportAddress(); }

std::string EmptyModelError::supportAddress() {
    std::lock_guard lock(supportLock);
    return supportAddressStorage();
}

void EmptyModelError::setSupportAddress(std::string address) {
    std::lock_guard lock(supportLock);
    supportAddressStorage() = std::move(address);
}

}  // namespace tesselcore
