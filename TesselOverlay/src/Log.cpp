#include "tesseloverlay/Log.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace tesseloverlay {

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<LogSink>& currentSink() {
    static std::shared_ptr<LogSink> sink;
    return sink;
}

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
