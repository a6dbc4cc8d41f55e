#pragma once
// Documents the system passes over because it cannot take them: named outside UTF-8 in a project
// folder, or kept in the repository as a single file instead of the folder of its parts.

#include <filesystem>
#include <string>
#include <vector>

#include <fundix/SHA.h>

namespace tesselhost {

// The documents below `folder` (links never followed, hidden items left out) whose path is not
// valid UTF-8, as the bytes of their relative paths, sorted.
std::vector<std::string> documentsNamedOutsideUTF8(const std::filesystem::path& folder);

// The paths of the commit's tree, in the repository at `repository`, that name a document but hold a
// single file; none for an empty commit id. Throws when the repository or commit cannot be read.
std::vector<std::string> documentsInFileForm(const std::filesystem::path& repository, const fundix::SHA& commit);

// A path as a person reads it: the bytes that are not UTF-8 shown as \xNN.
std::string shownPath(const std::string& bytes);

}  // namespace tesselhost
