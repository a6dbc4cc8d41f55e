#pragma once
// The client's log lines go to a sink the client process sets (the file manager's log, the
// editor's); standard error until then.

#include <functional>
#include <string>
#include <string_view>

namespace tesseloverlay {

using LogSink = std::function<void(std::string_view line)>;

// Thread-safe; an empty sink restores standard error.
void setLogSink(LogSink sink);
void logLine(std::string_view line);

}  // namespace tesseloverlay
