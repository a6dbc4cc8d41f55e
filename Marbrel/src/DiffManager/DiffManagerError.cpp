/*
 * Gives the diff manager's errors their text and turns an arbitrary error into the
 * tessel::DiffError that the callers of a merge receive. The translation looks for one underlying
 * cause, tries the known types in turn, and wraps whatever it does not recognise as other, so the
 * cause still travels with the result.
 */
#include "marbrel/DiffManager/DiffManagerError.h"

#include <cli/SketchLink.h>
#include <fundix/FileError.h>

namespace marbrel {

std::string DiffManagerError::description() const {
    switch (kind_) {
        case Kind::notCached: return "DiffManagerError.notCached";
        case Kind::sameRevisions: return "DiffManagerError.sameRevisions";
        case Kind::diffRevisionsNotSet: return "DiffManagerError.diffRevisionsNotSet";
    }
    return "DiffManagerError";
}

std::string LocalDuplicateLayersError::description() const {
    return "The local document has layers with duplicated identifiers (format " + std::to_string(info_.version) + ")";
}

std::string RemoteDuplicateLayersError::description() const {
    return "The remote document has layers with duplicated identifiers (format " + std::to_string(info.version) + ")";
}

std::string MissingContextServiceError::description() const {
    return "The host's context supplies no " + service_;
}

tessel::DiffError diffError(const fundix::Error& error) {
    auto single = fundix::onlyValue(error.summarized());
    // When summarizing does not leave a single value, the original error is wrapped whole rather
    // than one cause being picked from it.
    if (!single) return tessel::DiffError::other(error);
    const fundix::Error& e = *single;
    // An error translated earlier passes through unchanged instead of being wrapped a second time.
    if (const auto* diff = e.as<tessel::DiffError>()) return *diff;
    if (const auto* notFound = e.as<cli::SketchToolNotFound>())
        return tessel::DiffError::versionMismatch(notFound->format, notFound->expected);
    // The result carries a path, so a fileNotFound error without a URL is not translated here and
    // ends up as other.
    if (const auto* file = e.as<fundix::FileError>();
        file && file->kind() == fundix::FileError::Kind::fileNotFound && file->url()) {
        return tessel::DiffError::fileDoesNotExist(tessel::PathOrPtr::path(fundix::FilePath(file->url()->path())));
    }
    if (const auto* info = e.as<tessel::FileInfoError>()) {
        switch (info->kind()) {
            case tessel::FileInfoError::duplicatedLayers: return tessel::DiffError::duplicatedLayers();
            case tessel::FileInfoError::broken:
            case tessel::FileInfoError::fileContentNotReadable: return tessel::DiffError::broken();
            default: break;
        }
    }
    return tessel::DiffError::other(e);
}

}  // namespace marbrel
