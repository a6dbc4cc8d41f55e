#pragma once
// Failures of tool runs with a report folder, and their merging: identical failures of several runs
// are reported once.

#include <optional>
#include <string>

#include <fundix/Error.h>
#include <tesselmodel/SketchMergeError.h>

namespace cli {

// A run with a report folder that was stopped on request.
class TerminatedSketchMergeError final : public fundix::ErrorImpl<TerminatedSketchMergeError>,
                                         public fundix::MergeableError {
public:
    explicit TerminatedSketchMergeError(tessel::SketchMergeError error) : error(std::move(error)) {}

    tessel::SketchMergeError error;

    std::string description() const override;
    std::string mergeKey() const override;
    // Merges with a plain or stopped failure equal to the wrapped one in every field; stays a stopped failure.
    std::optional<Merged> merged(const fundix::Error& other) const override;

    friend bool operator==(const TerminatedSketchMergeError&, const TerminatedSketchMergeError&) = default;
};

// The merge key of a failure: the command and its arguments joined by spaces, unquoted.
std::string mergeKey(const tessel::SketchMergeError& error);
// `self` merged with a plain or stopped failure equal to it in every field: the key and `self`;
// nothing for any other error.
std::optional<fundix::MergeableError::Merged> merged(const tessel::SketchMergeError& self, const fundix::Error& other);

}  // namespace cli
