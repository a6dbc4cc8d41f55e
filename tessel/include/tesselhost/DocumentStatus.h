#pragma once
// Each document's state as the user sees it: its reduced file state and the badge the file manager
// and the editor show for it.

#include <optional>
#include <string>
#include <vector>

#include <marbrel/AppState.h>
#include <tesseloverlay/Badge.h>
#include <tesselmodel/FileStateModel.h>

namespace tesselhost {

struct DocumentStatus {
    tessel::FileId id;
    std::string path;                             // in the project folder, or in the repository for a document not on disk
    std::optional<tessel::ReducedFileState> state;  // none before the file has a state at all
    std::optional<std::string> error;
    tesseloverlay::Badge badge = tesseloverlay::Badge::processing;
};

// The badge of a document's state: none yet, or one still loading, is `processing`; a state that
// could not be worked out is `broken`.
tesseloverlay::Badge badgeOf(const std::optional<tessel::FileStateLoadable>& state);
tesseloverlay::Badge badgeOf(tessel::ReducedFileState state);

// The documents of the project's active branch, by path.
std::vector<DocumentStatus> documentStatus(const marbrel::AppState& state, const tessel::ProjectId& project);

}  // namespace tesselhost
