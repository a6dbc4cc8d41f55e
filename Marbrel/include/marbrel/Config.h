#pragma once
// One JSON settings file of the application, of a record type `T`. Every read goes to the disk; saves
// are written at once (`saveSync`) or after a short delay that gathers a burst of changes into one
// write (`save`). Writes are atomic (a temporary file renamed over the old one) and never create the
// folder. The host makes one object per settings file and keeps it while it uses the file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fundix/Clock.h>
#include <fundix/Coding.h>
#include <fundix/DirectoryContext.h>
#include <fundix/DispatchQueue.h>
#include <fundix/DispatchTimer.h>
#include <fundix/Error.h>
#include <fundix/FilePath.h>
#include <fundix/FunctionRef.h>
#include <fundix/URL.h>

namespace marbrel {

class ConfigError final : public fundix::ErrorImpl<ConfigError> {
public:
    enum class Kind { configModelOutdated };  // the stored settings are of an outdated model

    static ConfigError configModelOutdated() { return ConfigError(Kind::configModelOutdated); }
    Kind kind() const { return kind_; }
    std::string description() const override { return "configModelOutdated"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const ConfigError&, const ConfigError&) = default;

private:
    explicit ConfigError(Kind kind) : kind_(kind) {}
    Kind kind_;
};

struct ConfigOptions {
    // The time of delayed saves (tests give a manual clock).
    std::shared_ptr<fundix::Clock> clock = fundix::Clock::system();
};

// The folder of the application's settings files, beside the user-defaults files
// (`$XDG_CONFIG_HOME/tessel`); made when first asked for.
std::shared_ptr<fundix::FixedDirectoryContext> settingsDirectoryContext();

namespace detail {

// What does not depend on the record type: the file, its two queues and the delayed save.
class ConfigFile {
public:
    static constexpr std::string_view legacyFileName = "config.json";
    static constexpr std::string_view saveFailureText = "Could not save Config.json";

    ConfigFile(fundix::FilePath fileName, std::shared_ptr<fundix::DirectoryContext> context, ConfigOptions options);
    ~ConfigFile();
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    const fundix::FilePath& fileName() const { return fileName_; }
    fundix::URL url() const;

    // Moves the legacy file "config.json" of the folder onto this file first (never over an existing
    // file; a failed move is dropped), then reads; throws the reading error of the file.
    std::string readContents() const;
    // Runs the decoding: a `MigrationError` becomes `ConfigError::configModelOutdated`.
    template <class T>
    T decoding(fundix::FunctionRef<T()> decode) const {
        try {
            return decode();
        } catch (...) {
            rethrowDecodingFailure();
        }
    }

    // Encodes and writes on the save queue, dropping a pending delayed save first when asked (a
    // delayed save that writes does not, so it never drops one scheduled while it ran); a failure
    // prints one line and is thrown.
    void write(fundix::FunctionRef<std::string()> encode, bool dropsPending = true);

    // A delayed save: `run` is called on the timer queue once `after` has passed since the last call,
    // unless replaced, flushed or dropped first. `keepAlive` is held until then.
    void schedule(fundix::Duration after, std::function<void()> run, std::shared_ptr<const void> keepAlive);
    // Runs a pending delayed save at once (its value expression on the timer queue) and waits for it.
    void flush();

private:
    [[noreturn]] static void rethrowDecodingFailure();
    struct Pending;
    struct State;
    fundix::FilePath fileName_;
    std::shared_ptr<fundix::DirectoryContext> context_;
    std::shared_ptr<State> state_;
};

}  // namespace detail

template <fundix::Codable T>
class Config : public std::enable_shared_from_this<Config<T>> {
    struct Private {};

public:
    // `fileName` is relative to the context's folder. Touches no file.
    static std::shared_ptr<Config> make(fundix::FilePath fileName, std::shared_ptr<fundix::DirectoryContext> context,
                                        ConfigOptions options = {}) {
        return std::make_shared<Config>(Private{}, std::move(fileName), std::move(context), std::move(options));
    }
    Config(Private, fundix::FilePath fileName, std::shared_ptr<fundix::DirectoryContext> context, ConfigOptions options)
        : file_(std::move(fileName), std::move(context), std::move(options)) {}

    const fundix::FilePath& fileName() const { return file_.fileName(); }
    // The context's folder with `fileName` appended, asked of the context at each call.
    fundix::URL url() const { return file_.url(); }

    // The stored record. A missing or unreadable file throws its reading error; an empty string where
    // the record has an optional field reads as none.
    T read() const {
        std::string text = file_.readContents();
        return file_.decoding<T>([&] { return fundix::decodeFromString<T>(text, {.emptyStringAsAbsent = true}); });
    }

    // Schedules a save after `after` seconds and returns at once. `value` is evaluated when the save
    // runs, on the settings object's timer queue; none writes nothing. A later call before then
    // replaces this one. The object stays alive until the save has run; failures are printed only.
    void save(std::function<std::optional<T>()> value, double after = 0.1) {
        auto duration = std::chrono::duration_cast<fundix::Duration>(std::chrono::duration<double>(after));
        file_.schedule(
            duration,
            [this, value = std::move(value)] {
                std::optional<T> current = value();
                if (!current) return;
                try {
                    file_.write([&] { return fundix::encodeToString(*current); }, false);
                } catch (...) {  // printed by the write
                }
            },
            this->shared_from_this());
    }

    // Drops a pending delayed save, then writes `value` before returning; a failure is printed and thrown.
    void saveSync(const T& value) {
        file_.write([&] { return fundix::encodeToString(value); });
    }

    // Runs a pending delayed save now, so nothing is lost when the process ends before its delay.
    void flush() { file_.flush(); }

private:
    detail::ConfigFile file_;
};

}  // namespace marbrel

// As the index of its one case, 0.
template <>
struct std::hash<marbrel::ConfigError> {
    std::size_t operator()(const marbrel::ConfigError& error) const { return std::hash<int>{}(static_cast<int>(error.kind())); }
};
