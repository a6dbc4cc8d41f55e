#pragma once
// Whether a file is held open by this process or by a process it started (directly or further down).

#include <filesystem>

namespace ravelin {

bool isOpenByThisProcessTree(const std::filesystem::path& file);

}  // namespace ravelin
