/*
 * Digs sketch merge errors out of errors that wrap them, and gives nullopt when there are none.
 * reportableErrors tests the concrete type and follows the carried error recursively; the two
 * helpers unpack DiffError and SyncError and pass their payload back to it.
 */
#include "tesselcore/ReportableErrors.h"

#include <tesselmodel/DiffError.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/FileStateError.h>

#include "tesselcore/CheckmarksError.h"
#include "tesselcore/Model/SyncError.h"
#include "tesselcore/PreviewError.h"

namespace tesselcore {

using Reportable = std::optional<std::vector<tessel::SketchMergeError>>;

namespace {

Reportable reportableOfDiffError(const tessel::DiffError& error) {
    // Checked before carried() is dereferenced below; the other names end the search.
    if (error.name() != tessel::DiffError::Name::other) return std::nullopt;
    return reportableErrors(*error.carried());
}

Reportable reportableOfSyncError(const SyncError& error) {
    using N = SyncError::Name;
    switch (error.name()) {
        case N::mergeError:
            // Only a directly wrapped merge error counts here; the search goes no deeper.
            if (auto* m = error.wrapped()->as<tessel::SketchMergeError>()) return std::vector{*m};
            return std::nullopt;
        case N::diffError:
        case N::other:
            // `repoError` and `getFileError` wrap types without reportable material.
            return reportableErrors(*error.wrapped());
        case N::previewError:
            if (auto* p = error.wrapped()->as<PreviewError>()) return reportableErrors(p->carried());
            return std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace

Reportable reportableErrors(const fundix::Error& error) {
    if (auto* m = error.as<tessel::SketchMergeError>()) return std::vector{*m};
    if (auto* combined = error.as<fundix::CombinedError>()) {
        // Direct members only: a member that merely wraps reportable errors is not opened.
        std::vector<tessel::SketchMergeError> found;
        for (const auto& member : combined->errors())
            if (auto* m = member.as<tessel::SketchMergeError>()) found.push_back(*m);
        // An empty list becomes nullopt, so a returned vector holds at least one error.
        if (found.empty()) return std::nullopt;
        return found;
    }
    if (auto* d = error.as<tessel::DiffError>()) return reportableOfDiffError(*d);
    if (auto* f = error.as<tessel::FileStateError>()) {
        // The diff error is tried first and, when present, decides the result alone, even if it
        // yields nothing.
        if (auto* d = f->diffError()) return reportableOfDiffError(*d);
        if (auto* o = f->otherError()) return reportableErrors(*o);
        return std::nullopt;
    }
    if (auto* c = error.as<CheckmarksError>()) return reportableErrors(c->carried());
    if (auto* s = error.as<SyncError>()) return reportableOfSyncError(*s);
    return std::nullopt;
}

}  // namespace tesselcore
