#pragma once
// The program as a client of the watch that serves its home: a command typed while `tessel watch`
// runs is run by the watch, and its output, progress, dialogs and questions come back here.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Terminal.h"

namespace tesselprogram {

// Runs the command `words` (the command and its arguments) in the watch that serves the home whose
// state folder is `home`, over the port `port`, as typed in `folder`: prints what it writes on
// `console`, shows its progress there and answers its dialogs and questions there. Gives the
// command's exit status; none when no watch of this home answers on the port.
std::optional<int> runThroughWatch(const std::string& port, const std::filesystem::path& home, const std::filesystem::path& folder,
                                   const std::vector<std::string>& words, Console& console);

}  // namespace tesselprogram
