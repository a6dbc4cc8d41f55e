#include "tesseloverlay/Log.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace tesseloverlay {

namespace {

// The cell is never destroyed: a client's threads may still log while the process exits (the
// editor or the file manager ends with the connection's reader running), after static objects are
// gone; a destroyed cell would hand them a freed sink.
struct SinkCell {
    std::mutex mutex;
    std::shared_ptr<LogSink> sink;
};
SinkCell& cell() {
    static SinkCell& c = *new SinkCell;
    return c;
}
std::mutex& sinkMutex() { return cell().mutex; }
std::shared_ptr<LogSink>& currentSink() { return cell().sink; }

}  // namespace

void setLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex());
    currentSink() = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
}

void logLine(std::string_view line) {
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    if (sink) {
        (*sink)(line);
    } else {
        std::string text(line);
        text += '\n';
        std::fputs(text.c_str(), stderr);
    }
}

}  // namespace tesseloverlay
