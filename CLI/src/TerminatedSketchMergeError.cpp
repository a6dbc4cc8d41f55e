/*
 * Lets a merge failure that was wrapped as terminated combine with an equal failure, wrapped or
 * plain. Both merge functions unwrap the other error first, so the comparison is between plain
 * merge errors. The member function relies on the free one for the equality test, then wraps the
 * result again so that the terminated form survives merging.
 */
#include "cli/TerminatedSketchMergeError.h"

namespace cli {

namespace {
// Gives a pointer into `other`, valid only while that error lives; null means it is neither type.
const tessel::SketchMergeError* candidateOf(const fundix::Error& other) {
    if (auto* stopped = other.as<TerminatedSketchMergeError>()) return &stopped->error;
    return other.as<tessel::SketchMergeError>();
}
}  // namespace

std::string mergeKey(const tessel::SketchMergeError& error) {
    std::string key = error.command();
    // Command "merge" with arguments "a" and "b" gives "merge a b"; without arguments the key is
    // the command alone.
    if (error.args())
        for (const auto& arg : *error.args()) key += " " + arg;
    return key;
}

std::optional<fundix::MergeableError::Merged> merged(const tessel::SketchMergeError& self, const fundix::Error& other) {
    auto* candidate = candidateOf(other);
    if (!candidate || !(*candidate == self)) return std::nullopt;
    return fundix::MergeableError::Merged{mergeKey(self), self};
}

std::string TerminatedSketchMergeError::description() const { return error.description(); }

std::string TerminatedSketchMergeError::mergeKey() const { return cli::mergeKey(error); }

std::optional<fundix::MergeableError::Merged> TerminatedSketchMergeError::merged(const fundix::Error& other) const {
    auto* candidate = candidateOf(other);
    if (!candidate) return std::nullopt;
    auto result = cli::merged(error, *candidate);
    if (!result) return std::nullopt;
    auto* plain = result->error.as<tessel::SketchMergeError>();
    if (!plain) return std::nullopt;
    return Merged{cli::mergeKey(*candidate), TerminatedSketchMergeError(*plain)};
}

}  // namespace cli
