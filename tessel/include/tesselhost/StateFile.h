#pragma once
// The application state on disk: one JSON file written whole and atomically (a temporary file in the
// same folder, flushed, renamed over the old one). A file that cannot be read back is never
// overwritten: it is moved aside beside itself, and the run starts from the initial state.

#include <filesystem>
#include <functional>
#include <string>

#include <marbrel/AppState.h>

namespace tesselhost {

// The state in `file`; the initial state when there is none. An unreadable or undecodable file is
// renamed to "<file>.unreadable-<UTC time>" and `warn` is told why and where it went.
marbrel::AppState readStateFile(const std::filesystem::path& file, const std::function<void(const std::string&)>& warn);

// Writes the persisted form of `state`; throws `std::system_error` when it cannot, leaving the old file.
void writeStateFile(const std::filesystem::path& file, const marbrel::AppState& state);

// The persisted form as text (the same the file holds); `full` adds the running jobs.
std::string stateText(const marbrel::AppState& state, bool full, int indent = -1);

}  // namespace tesselhost
