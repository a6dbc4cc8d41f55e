#pragma once
// Whether two documents differ.

namespace tessel {

enum class FileDiffState : bool { same = false, modified = true };

}  // namespace tessel
