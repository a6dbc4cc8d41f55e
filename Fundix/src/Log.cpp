#include "fundix/Log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "fundix/Atomic.h"
#include "fundix/Error.h"

namespace fundix {

std::string_view toString(LogLevel level) {
    switch (level) {
        case LogLevel::critical: return "critical";
        case LogLevel::error: return "error";
        case LogLevel::inconsistency: return "inconsistency";
        case LogLevel::warning: return "warning";
        case LogLevel::info: return "info";
        case LogLevel::debug: return "debug";
        case LogLevel::verbose: return "verbose";
    }
    return "unknown";
}

void StderrLogger::write(LogLevel level, std::string_view message) {
    // Never destroyed, like the default logger's cell below.
    static auto* const mutex = new std::mutex;
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::lock_guard lock(*mutex);
    std::fprintf(stderr, "%s [%.*s] %.*s\n", stamp, static_cast<int>(toString(level).size()), toString(level).data(),
                 static_cast<int>(message.size()), message.data());
}

namespace {
// Never destroyed: an operation's thread may still log while the process exits, after the static
// objects are gone, and then finds the logger it had. What destroying the logger did for a file
// logger, making its lines durable, is done by a flush at exit; the logger stays usable after it.
// Behind a lock: the library's atomic shared pointer releases its lock after a read without ordering
// the read before the next store.
Atomic<std::shared_ptr<LoggerProtocol>>& defaultLoggerCell() {
    static auto* const cell = [] {
        auto* made = new Atomic<std::shared_ptr<LoggerProtocol>>(std::make_shared<StderrLogger>());
        std::atexit([] { defaultLogger()->flush(); });
        return made;
    }();
    return *cell;
}
}  // namespace

std::shared_ptr<LoggerProtocol> defaultLogger() { return defaultLoggerCell().value(); }

void setDefaultLogger(std::shared_ptr<LoggerProtocol> logger) {
    // The logger replaced ends (and flushes) after the lock, so that it may log itself.
    auto replaced = defaultLoggerCell().exchange(logger ? std::move(logger) : std::make_shared<StderrLogger>());
}

void log(const Error& error, std::string_view message) {
    auto logger = defaultLogger();
    if (!logger->isEnabled(LogLevel::error)) return;
    logger->write(LogLevel::error, message.empty() ? error.description() : std::string(message) + ": " + error.description());
}

void log(LogLevel level, std::string_view message) { defaultLogger()->log(level, message); }

}  // namespace fundix
