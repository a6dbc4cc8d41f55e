/*
 * Narrows the errors of a loader run to the value its failure action carries. Both mappings answer
 * nothing for a lone cancellation, keep a lone error of their own type, and turn the rest into
 * `other`; several errors at once are not picked apart.
 */
#include "LoaderRun.h"

namespace tesselcore::loader {

std::optional<tessel::DiffError> diffFailure(const fundix::Error& error) {
    auto summary = error.summarized();
    if (summary.size() == 1) {
        if (fundix::isCancellation(summary.front())) return std::nullopt;
        if (const auto* diff = summary.front().as<tessel::DiffError>()) return *diff;
    }
    // Keeps the whole error, so two errors stay together inside `other`.
    return tessel::DiffError::other(error);
}

std::optional<tessel::FileInfoError> fileInfoFailure(const fundix::Error& error) {
    auto summary = error.summarized();
    if (summary.size() == 1) {
        const auto& only = summary.front();
        if (fundix::isCancellation(only)) return std::nullopt;
        if (const auto* info = only.as<tessel::FileInfoError>()) return *info;
        // A broken archive counts as unreadable content.
        if (only.is<fundix::UnzipError>()) return tessel::FileInfoError::fileContentNotReadable;
    }
    return tessel::FileInfoError::other;
}

void check(bool condition, const char* file, int line) {
    fundix::AssertFundix::assertClosure([condition] { return condition; }, [] { return std::string(); }, file, line);
}

}  // namespace tesselcore::loader
