/*
 * Tests the file logger by logging through it into a fresh temporary folder and reading the result
 * back from disk. The read-back helpers turn a plain or gzip file into text and then into lines,
 * which one shared regular expression splits into level and message. A collecting logger stands in
 * as the next in the chain to show what gets forwarded. The temporary folder is declared ahead of
 * the logger that writes into it, so the logger is destroyed first and the folder is removed last.
 */
#include <fundix/FileLogger.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace file_logger_tests {

using namespace fundix;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X's in place, so the template has to be a writable string, not
        // a literal.
        std::string tmpl = (fs::temp_directory_path() / "filelogger-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string readPlain(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An unopenable file yields a one-line marker text, so the line counts expected by the callers
// fail instead of passing on nothing. gzread runs on across gzip members placed one after another,
// so a file that was appended to still reads as one text.
std::string readGzip(const fs::path& p) {
    gzFile f = gzopen(p.c_str(), "rb");
    if (!f) return "<cannot open>";
    std::string out;
    char buf[4096];
    // Signed because gzread returns 0 at the end and -1 on an error; both end the loop, and what
    // was read up to then is returned.
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, n);
    gzclose(f);
    return out;
}

// getline drops the newline and adds no empty element for a final one: "a\nb\n" gives two lines,
// and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// A next logger that keeps what it is handed.
class Collecting final : public LoggerProtocol {
public:
    explicit Collecting(LogLevel level) : level_(level) {}
    LogLevel level() const override { return level_; }
    void write(LogLevel level, std::string_view message) override {
        std::lock_guard g(mutex);
        // The view is copied into a string of its own because it may not outlive the call. An
        // error "e" is stored as "error:e". Nothing is filtered by level here, so a message
        // missing from the list was held back by the caller.
        got.push_back(std::string(toString(level)) + ":" + std::string(message));
    }
    void flush() override { ++flushes; }
    void decodingFailureLogged() override { ++decodingFailures; }
    std::mutex mutex;
    std::vector<std::string> got;
    int flushes = 0, decodingFailures = 0;

private:
    LogLevel level_;
};

// Group 1 is the level and group 2 the message. The timestamp up to and including the Z is 24
// characters long, which the held-lines test relies on when it cuts it off.
const std::regex kLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[(\w+)\] (.*))");

}  // namespace

TEST(FileLogger, WritesTimestampedLinesPlainAndCompressed) {
    struct Case {
        const char* name;
        bool compressed;
        bool autoClose;
        const char* file;
    };
    // The cases pair both compression settings with both closing settings and fix the file naming:
    // ".log" is added unless the name has it already, and compression adds ".gz", so "z" becomes
    // "z.log.gz".
    for (const Case& c : {Case{"error.log", false, true, "error.log"}, Case{"session", false, false, "session.log"},
                          Case{"inspector.log", true, true, "inspector.log.gz"}, Case{"z", true, false, "z.log.gz"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path folder = dir.path() / "reports" / "run";  // made on the first write
        {
            FileLogger logger(c.name, folder, LogLevel::debug, c.compressed, c.autoClose);
            EXPECT_EQ(logger.filePath(), folder / c.file);
            logger.log(LogLevel::error, "first");
            logger.log(LogLevel::debug, [] { return std::string("second"); });
            logger.log(LogLevel::verbose, "left out: above the level");
            // A file that stays open may still have its lines in a buffer, so it is flushed before
            // being read. With auto close the lines must be there without this.
            if (!c.autoClose) logger.flush();
            std::string sofar = c.compressed ? readGzip(logger.filePath()) : readPlain(logger.filePath());
            EXPECT_EQ(lines(sofar).size(), 2u) << "lines are on disk after a write or flush";
        }
        // A second logger on the same file appends.
        FileLogger(c.name, folder, LogLevel::info, c.compressed, c.autoClose).log(LogLevel::info, "third");

        // The second logger was a temporary, destroyed at the end of its statement, so its file is
        // closed before this read even in the cases without auto close.
        std::string text = c.compressed ? readGzip(folder / c.file) : readPlain(folder / c.file);
        auto got = lines(text);
        // Fatal on purpose: a fourth line would index past the three expected ones below.
        ASSERT_EQ(got.size(), 3u) << text;
        std::vector<std::string> expected{"error first", "debug second", "info third"};
        for (std::size_t i = 0; i < got.size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(got[i], m, kLine)) << got[i];
            EXPECT_EQ(m[1].str() + " " + m[2].str(), expected[i]);
        }
        // gzread passes uncompressed data through unchanged, so reading the text back proves no
        // compression. The two gzip magic bytes do.
        if (c.compressed) {
            std::ifstream raw(folder / c.file, std::ios::binary);
            unsigned char magic[2]{};
            raw.read(reinterpret_cast<char*>(magic), 2);
            EXPECT_EQ(magic[0], 0x1f);
            EXPECT_EQ(magic[1], 0x8b);
        }
    }
}

// A log kept open with each line flushed: every line is in the file as soon as it is written, and
// once another process has moved the file aside, the lines go to a new file at the path again.
TEST(FileLogger, AFileKeptOpenHasEachLineAtOnceAndFollowsItsPath) {
    TempDir dir;
    FileLogger logger("tessel", dir.path(), LogLevel::info, false, false);
    logger.flushEachLine();
    logger.log(LogLevel::info, "first");
    EXPECT_EQ(lines(readPlain(dir.path() / "tessel.log")).size(), 1u) << "written through without a flush";
    fs::rename(dir.path() / "tessel.log", dir.path() / "tessel.log.1");
    // The pause is just over a second, so the test says nothing about lines logged sooner after
    // the rename.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    logger.log(LogLevel::info, "second");
    EXPECT_EQ(lines(readPlain(dir.path() / "tessel.log.1")).size(), 1u);
    auto now = lines(readPlain(dir.path() / "tessel.log"));
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0].find("second"), std::string::npos);
}

// A held log makes no file until it is flushed; then its lines go out with the times they were
// written at, and the lines after the flush follow as they come.
TEST(FileLogger, HeldLinesAreWrittenOnlyWhenFlushedWithTheirOwnTimes) {
    TempDir dir;
    const fs::path folder = dir.path() / "report";
    FileLogger logger("error.log", folder, LogLevel::debug, false, true);
    logger.holdLinesUntilFlush();
    logger.log(LogLevel::info, "started");
    // Stamps have millisecond resolution; without the pause both lines could carry the same one
    // and the last check would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    logger.log(LogLevel::info, "launched");
    EXPECT_FALSE(fs::exists(folder)) << "a held log writes nothing, not even its folder";
    logger.flush();
    logger.log(LogLevel::error, "failed");
    auto got = lines(readPlain(folder / "error.log"));
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::string> messages;
    for (const auto& line : got) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        messages.push_back(m[2].str());
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"started", "launched", "failed"}));
    EXPECT_NE(got[0].substr(0, 24), got[1].substr(0, 24)) << "each held line keeps the time it was written at";
}

// The file takes debug and the next logger takes warning, so "e" reaches both while "d" stays in
// the file alone. Flushes and decoding failures are passed on once per call.
TEST(FileLogger, ForwardsToTheNextLoggerAtItsOwnLevel) {
    TempDir dir;
    auto next = std::make_shared<Collecting>(LogLevel::warning);
    FileLogger logger("log", dir.path(), LogLevel::debug, false, true, next);
    logger.log(LogLevel::error, "e");
    logger.log(LogLevel::debug, "d");
    logger.flush();
    logger.decodingFailureLogged();
    EXPECT_EQ(next->got, (std::vector<std::string>{"error:e"}));
    EXPECT_EQ(next->flushes, 1);
    EXPECT_EQ(next->decodingFailures, 1);
    EXPECT_EQ(lines(readPlain(logger.filePath())).size(), 2u);
}

TEST(FileLogger, UnopenableFileStillForwards) {
    TempDir dir;
    // A regular file stands where the log folder should be. Nothing can be created beneath it, not
    // even by root, so opening fails whatever the permissions.
    fs::path notADir = dir.path() / "file";
    std::ofstream(notADir) << "x";
    auto next = std::make_shared<Collecting>(LogLevel::info);
    FileLogger logger("log", notADir, LogLevel::info, false, true, next);
    testing::internal::CaptureStderr();
    logger.log(LogLevel::info, "a");
    logger.log(LogLevel::info, "b");
    std::string err = testing::internal::GetCapturedStderr();
    // Two lines were logged but the failure to open is reported for the first alone, while both
    // lines still reach the next logger.
    EXPECT_EQ(lines(err).size(), 1u) << "reported once: " << err;
    EXPECT_EQ(next->got.size(), 2u);
}

TEST(FileLogger, ConcurrentWritersKeepEveryLineWhole) {
    // Auto close follows the compression flag, so this covers a plain file kept open and a
    // compressed file closed after writes, not the other two pairings.
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        TempDir dir;
        {
            FileLogger logger("c", dir.path(), LogLevel::info, compressed, /*autoClose*/ compressed);
            std::vector<std::thread> threads;
            for (int t = 0; t < 6; ++t)
                threads.emplace_back([&, t] {
                    // The thread number is captured by value because the loop variable changes
                    // while the threads run.
                    for (int i = 0; i < 200; ++i) logger.log(LogLevel::info, "t" + std::to_string(t) + " line " + std::to_string(i));
                });
            for (auto& th : threads) th.join();
        }
        // Read after the block above has destroyed the logger, so lines buffered in the open plain
        // file are on disk.
        fs::path file = dir.path() / (compressed ? "c.log.gz" : "c.log");
        auto got = lines(compressed ? readGzip(file) : readPlain(file));
        ASSERT_EQ(got.size(), 1200u);
        // The count and the pattern work together: two lines run into one could still match the
        // pattern, but would bring the total below 6 * 200 = 1200.
        for (const auto& l : got) ASSERT_TRUE(std::regex_match(l, std::regex(R"(.*\[info\] t\d line \d+)"))) << l;
    }
}

// A bounded log: past its size limit the file moves aside as "<name>.log.1", older ones shift up, and only
// the kept number of old files stays. A second logger on the same file (the next run) counts what is there.
TEST(FileLogger, MovesTheFileAsideAtItsLimitAndKeepsOnlyTheSetNumberOfOldOnes) {
    TempDir dir;
    constexpr std::uintmax_t limit = 600;
    auto run = [&](int first) {
        FileLogger logger("tessel", dir.path());
        logger.setRotation(limit, 3);
        for (int n = first; n < first + 40; ++n) logger.write(LogLevel::info, "line " + std::to_string(n));
    };
    run(0);
    run(40);
    const auto log = [&](int index) { return dir.path() / (index == 0 ? "tessel.log" : "tessel.log." + std::to_string(index)); };
    EXPECT_FALSE(fs::exists(log(4)));
    std::vector<std::string> kept;
    // Higher numbers are older, so going from 3 down to 0 collects the lines in the order they
    // were written.
    for (int index = 3; index >= 0; --index) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(fs::exists(log(index)));
        EXPECT_LE(fs::file_size(log(index)), limit);
        for (const auto& line : lines(readPlain(log(index)))) kept.push_back(line);
    }
    // The newest lines, in order and whole, end in the current file.
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(kept.back().ends_with("line 79")) << kept.back();
    for (std::size_t i = 1; i < kept.size(); ++i) {
        const auto number = [](const std::string& line) { return std::stoi(line.substr(line.rfind(' ') + 1)); };
        EXPECT_EQ(number(kept[i]), number(kept[i - 1]) + 1);
    }
}

}  // namespace file_logger_tests
