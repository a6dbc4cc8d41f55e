#pragma once
// Logging: numbered levels, a logger interface, the process's default logger and `log(error, message)`.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace fundix {

class Error;

// Levels are numbered by position; a logger writes every line whose level is at or below its own.
enum class LogLevel : int {
    critical = 0,
    error = 1,
    inconsistency = 2,  // decoding failures and other states that should not happen
    warning = 3,
    info = 4,           // the default level of operations
    debug = 5,
    verbose = 6,
};

std::string_view toString(LogLevel level);

class LoggerProtocol {
public:
    virtual ~LoggerProtocol() = default;

    virtual LogLevel level() const = 0;
    virtual void write(LogLevel level, std::string_view message) = 0;
    // Called after a decoding failure has been logged, so that a logger can keep or upload its file.
    virtual void decodingFailureLogged() {}
    virtual void flush() {}

    bool isEnabled(LogLevel lineLevel) const { return static_cast<int>(lineLevel) <= static_cast<int>(level()); }

    // Lazily built message: the closure runs only when the level is enabled.
    template <class MessageFn>
        requires std::is_invocable_r_v<std::string, MessageFn&>
    void log(LogLevel lineLevel, MessageFn&& message) {
        if (isEnabled(lineLevel)) write(lineLevel, message());
    }
    void log(LogLevel lineLevel, std::string_view message) {
        if (isEnabled(lineLevel)) write(lineLevel, message);
    }
};

// Writes "<time> [<level>] <message>" lines to standard error.
class StderrLogger final : public LoggerProtocol {
public:
    explicit StderrLogger(LogLevel level = LogLevel::info) : level_(level) {}
    LogLevel level() const override { return level_; }
    void write(LogLevel level, std::string_view message) override;

private:
    LogLevel level_;
};

// The process's default logger (a StderrLogger at `info` until replaced). Thread-safe.
std::shared_ptr<LoggerProtocol> defaultLogger();
void setDefaultLogger(std::shared_ptr<LoggerProtocol> logger);

// Logs an error at the `error` level on the default logger: "<message>: <description>" or the
// description alone.
void log(const Error& error, std::string_view message = {});
// Logs a line on the default logger.
void log(LogLevel level, std::string_view message);

}  // namespace fundix
