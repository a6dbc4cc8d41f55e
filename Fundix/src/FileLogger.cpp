/*
 * Appends timestamped lines to a plain or gzip log file and passes messages on to an optional next
 * logger. The file is opened on demand by the first write that needs it, and may be closed,
 * rotated or moved aside between lines; the next write opens it again. Methods whose names end in
 * Locked expect the caller to hold mutex_, which guards the handles, the size and the held lines.
 * The next logger is called after the mutex is released.
 */
#include "fundix/FileLogger.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

namespace fundix {

namespace {

std::filesystem::path logFileName(const std::string& name, bool compressed) {
    std::string file = name;
    if (!file.ends_with(".log")) file += ".log";
    if (compressed) file += ".gz";
    return file;
}

std::string formatLine(LogLevel level, std::string_view message) {
    auto now = std::chrono::system_clock::now();
    // Only the part below a second is kept: 5,045 ms gives 45, printed as ".045" after the UTC
    // seconds.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[40];
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(stamp + n, sizeof stamp - n, ".%03dZ", static_cast<int>(millis));
    std::string line;
    line.reserve(message.size() + 48);
    line.append(stamp).append(" [").append(toString(level)).append("] ").append(message).push_back('\n');
    return line;
}

}  // namespace

FileLogger::FileLogger(std::string name, std::filesystem::path directory, LogLevel level, bool compressed,
                       bool autoClose, std::shared_ptr<LoggerProtocol> nextLogger)
    : name_(std::move(name)),
      directory_(std::move(directory)),
      filePath_(directory_ / logFileName(name_, compressed)),
      compressed_(compressed),
      autoClose_(autoClose),
      next_(std::move(nextLogger)),
      level_(level) {}

FileLogger::~FileLogger() {
    std::lock_guard guard(mutex_);
    closeLocked();
}

void FileLogger::write(LogLevel lineLevel, std::string_view message) {
    if (isEnabled(lineLevel)) {
        std::string line = formatLine(lineLevel, message);
        std::lock_guard guard(mutex_);
        if (holding_) {
            held_ += line;
        } else {
            writeLocked(line);
        }
    }
    // The next logger applies its own level, so it can receive messages that this one drops.
    if (next_ && next_->isEnabled(lineLevel)) next_->write(lineLevel, message);
}

void FileLogger::writeLocked(const std::string& line) {
    // Opening comes before the size test because it refreshes size_. With a limit of 1000 and 990
    // bytes present, a 20-byte line rotates first; an empty file takes a line of any length, so an
    // oversized one does not rotate endlessly.
    if (sizeLimit_ > 0 && openLocked() && size_ > 0 && size_ + line.size() > sizeLimit_) rotateLocked();
    // Needed again after a rotation, which leaves the file closed. If it cannot be opened, the
    // line is dropped.
    if (!openLocked()) return;
    if (compressed_)
        gzwrite(static_cast<gzFile>(gz_), line.data(), static_cast<unsigned>(line.size()));
    else
        std::fwrite(line.data(), 1, line.size(), file_);
    size_ += line.size();
    if (autoClose_) closeLocked();
    else if (flushEachLine_) flushLocked();
}

void FileLogger::flushEachLine() {
    std::lock_guard guard(mutex_);
    flushEachLine_ = true;
}

// Tells whether the path no longer leads to the open file, by comparing device and inode; a
// missing path counts as moved. Without this, lines would keep going to the renamed file. The
// check runs only when each line is flushed, and at most once a second.
bool FileLogger::movedAsideLocked() {
    const auto now = std::chrono::steady_clock::now();
    if (!flushEachLine_ || now - lookedAtPath_ < std::chrono::seconds(1)) return false;
    lookedAtPath_ = now;
    struct stat open {}, atPath {};
    const int fd = file_ ? ::fileno(file_) : -1;
    if (fd < 0 || ::fstat(fd, &open) != 0) return false;
    return ::stat(filePath_.c_str(), &atPath) != 0 || atPath.st_ino != open.st_ino || atPath.st_dev != open.st_dev;
}

void FileLogger::holdLinesUntilFlush() {
    std::lock_guard guard(mutex_);
    holding_ = true;
}

void FileLogger::decodingFailureLogged() {
    {
        std::lock_guard guard(mutex_);
        flushLocked();
    }
    if (next_) next_->decodingFailureLogged();
}

void FileLogger::flush() {
    {
        std::lock_guard guard(mutex_);
        if (holding_) {
            holding_ = false;
            // Held lines go out as one block, so the size limit is tested once for all of them and
            // rotation cannot split them.
            if (!held_.empty()) writeLocked(std::exchange(held_, {}));
        }
        flushLocked();
    }
    if (next_) next_->flush();
}

void FileLogger::close() {
    std::lock_guard guard(mutex_);
    closeLocked();
}

// A sizeLimit of 0 turns rotation off; a negative keep becomes 0, which deletes the full file
// instead of renaming it.
void FileLogger::setRotation(std::uintmax_t sizeLimit, int keep) {
    std::lock_guard guard(mutex_);
    sizeLimit_ = sizeLimit;
    keep_ = std::max(keep, 0);
}

// For the name "app", index 2 gives "app.log.2", or "app.log.2.gz" when compressed.
std::filesystem::path FileLogger::rotatedPath(int index) const {
    return directory_ / (logFileName(name_, false).string() + "." + std::to_string(index) + (compressed_ ? ".gz" : ""));
}

void FileLogger::rotateLocked() {
    // Closing writes out buffered lines before the file is renamed or removed.
    closeLocked();
    std::error_code ec;
    if (keep_ == 0) {
        std::filesystem::remove(filePath_, ec);
        return;
    }
    // Goes from the oldest down so that no file is overwritten before it has moved: with keep_ 3,
    // .2 replaces .3, .1 becomes .2, and the current file becomes .1. Errors are ignored, as early
    // rotations have gaps.
    for (int index = keep_; index > 1; --index) std::filesystem::rename(rotatedPath(index - 1), rotatedPath(index), ec);
    std::filesystem::rename(filePath_, rotatedPath(1), ec);
}

bool FileLogger::openLocked() {
    if (file_ && movedAsideLocked()) closeLocked();
    if (gz_ || file_) return true;
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
    if (compressed_)
        gz_ = gzopen(filePath_.c_str(), "ab");
    else
        file_ = std::fopen(filePath_.c_str(), "ae");
    if (gz_ || file_) {
        // Another process may have written to the file (or moved it aside) since it was last open.
        auto size = std::filesystem::file_size(filePath_, ec);
        size_ = ec ? 0 : size;
        return true;
    }
    // Reported once per logger, to stderr, so a lasting failure does not print for each line.
    if (!reportedOpenFailure_) {
        reportedOpenFailure_ = true;
        int err = errno;
        std::fprintf(stderr, "FileLogger: cannot open %s: %s\n", filePath_.c_str(),
                     ec ? ec.message().c_str() : std::strerror(err));
    }
    return false;
}

void FileLogger::flushLocked() {
    // A sync flush makes the lines so far readable without ending the gzip stream.
    if (gz_) gzflush(static_cast<gzFile>(gz_), Z_SYNC_FLUSH);
    if (file_) std::fflush(file_);
}

void FileLogger::closeLocked() {
    if (gz_) gzclose(static_cast<gzFile>(gz_));
    if (file_) std::fclose(file_);
    // Null handles make a repeated close do nothing and tell openLocked to open again.
    gz_ = nullptr;
    file_ = nullptr;
}

}  // namespace fundix
