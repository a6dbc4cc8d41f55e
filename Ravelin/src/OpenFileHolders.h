#pragma once
// Whether a file is held open by any process of the machine that we may look at (every process of
// this user: git runs of ours, the user's own git in a terminal).

#include <filesystem>
#include <set>
#include <vector>

namespace ravelin {

bool isOpenByAnyProcess(const std::filesystem::path& file);
// Those of `files` that some process holds open; one pass over /proc for all of them.
std::set<std::filesystem::path> heldOpen(const std::vector<std::filesystem::path>& files);

}  // namespace ravelin
