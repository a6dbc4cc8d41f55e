#pragma once
// A logger that appends its lines to one file, optionally gzip-compressed, and hands each line on
// to a next logger.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "fundix/Log.h"

namespace fundix {

// The file is `<directory>/<name>`, with ".log" appended unless the name already ends with it,
// and ".gz" appended when compressed; the directory is made on the first write. Lines read
// "<UTC time to the millisecond> [<level>] <message>" and are appended to what the file holds.
//
// With `autoClose` the file is opened for each line and closed after it, so it is complete on disk
// after every write and no descriptor is held between lines (a compressed file then holds one gzip
// member per line, which readers of gzip streams join). Without it, the file stays open until
// `close()` or destruction, and `flush()` pushes what is buffered to the disk.
//
// With a size limit set (`setRotation`), a line that would take the file past the limit first moves
// the file aside: "<file>.1" (before ".gz" when compressed) is the newest old file, up to `keep` of
// them are kept and the oldest goes, so the log never holds much more than (keep + 1) times the limit.
//
// A line at or below this logger's level goes to the file, and to the next logger when the next
// logger's own level takes it. All members are safe to call from several threads. A file that
// cannot be opened is reported once on standard error; the lines still reach the next logger.
class FileLogger final : public LoggerProtocol {
public:
    FileLogger(std::string name, std::filesystem::path directory, LogLevel level = LogLevel::info,
               bool compressed = false, bool autoClose = true, std::shared_ptr<LoggerProtocol> nextLogger = nullptr);
    ~FileLogger() override;
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    LogLevel level() const override { return level_.load(std::memory_order_relaxed); }
    void setLevel(LogLevel level) { level_.store(level, std::memory_order_relaxed); }
    void write(LogLevel level, std::string_view message) override;
    // Makes the lines written so far durable, and tells the next logger.
    void decodingFailureLogged() override;
    void flush() override;
    void close();
    // Moves the file aside once it would grow past `sizeLimit` bytes (0: never), keeping `keep` old files.
    void setRotation(std::uintmax_t sizeLimit, int keep);
    // For a file kept open (without `autoClose`): each line reaches the system as it is written, as
    // with `autoClose` but without opening the file for each, and a file that another process moved
    // aside (its own rotation) is left for the one at the path, looked at once a second at most.
    void flushEachLine();
    // From now on the lines are kept in memory, each with its time, and written only at the next
    // `flush` (from then on they are written as they come). For a log that is wanted only when
    // something went wrong: nothing is written, not even the file made, unless it is flushed.
    void holdLinesUntilFlush();
    // The `index`th old file (1 the newest).
    std::filesystem::path rotatedPath(int index) const;

    const std::string& name() const { return name_; }
    const std::filesystem::path& directory() const { return directory_; }
    const std::filesystem::path& filePath() const { return filePath_; }
    bool compressed() const { return compressed_; }
    bool autoClose() const { return autoClose_; }
    const std::shared_ptr<LoggerProtocol>& nextLogger() const { return next_; }

private:
    bool openLocked();
    void closeLocked();
    void flushLocked();
    void writeLocked(const std::string& line);
    bool movedAsideLocked();
    void rotateLocked();

    const std::string name_;
    const std::filesystem::path directory_;
    const std::filesystem::path filePath_;
    const bool compressed_;
    const bool autoClose_;
    const std::shared_ptr<LoggerProtocol> next_;
    std::atomic<LogLevel> level_;

    std::mutex mutex_;
    void* gz_ = nullptr;           // gzFile when compressed
    std::FILE* file_ = nullptr;    // otherwise
    bool reportedOpenFailure_ = false;
    std::uintmax_t sizeLimit_ = 0;
    int keep_ = 0;
    std::uintmax_t size_ = 0;  // of the open file, as written (before compression)
    bool flushEachLine_ = false;
    std::chrono::steady_clock::time_point lookedAtPath_{};
    bool holding_ = false;
    std::string held_;  // the lines kept while holding
};

}  // namespace fundix
