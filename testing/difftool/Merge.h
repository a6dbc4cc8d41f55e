#pragma once
// Merging documents layer by layer: each layer comes from the side its decision names.

#include <optional>
#include <string>

#include <fixtures/Document.h>

#include "Decisions.h"

namespace difftool {

struct MergeInput {
    fixtures::Document base;
    fixtures::Document local;
    std::optional<fixtures::Document> remote;
    Decisions decisions;
    std::optional<std::string> defaultResolution;
};

// Throws std::runtime_error naming the conflicts that no decision resolves.
fixtures::Document mergeDocuments(const MergeInput&);

}  // namespace difftool
