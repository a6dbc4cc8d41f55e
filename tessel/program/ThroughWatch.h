#pragma once
// The program as a client of the watch that serves its home: a command typed while `tessel watch`
// runs is run by the watch, and its output, progress, dialogs and questions come back here, while an
// interrupt or a termination of this program is forwarded to stop it there.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Terminal.h"

namespace tesselprogram {

// What became of a command sent to the watch: its exit status once the watch ran it; else why the
// watch did not take it (empty when no watch of this home answers on the port).
struct WatchAnswer {
    std::optional<int> status;
    std::string refused;
};

// Runs the command `words` (the command and its arguments) in the watch that serves the home whose
// state folder is `home`, over the port `port`, as typed in `folder`: prints what it writes on
// `console`, shows its progress there and answers its dialogs and questions there. Once `stopped`
// gives a signal (SIGINT or SIGTERM), the watch is asked to stop the command as that signal stops a
// command alone.
WatchAnswer runThroughWatch(const std::string& port, const std::filesystem::path& home, const std::filesystem::path& folder,
                            const std::vector<std::string>& words, Console& console, const std::function<int()>& stopped);

}  // namespace tesselprogram
