#pragma once
// What the program needs of the terminal: whether a stream is one, a line read without echo, one
// progress line that updates in place (plain lines when not on a terminal), and the answers to
// dialogs (a prompt on a terminal, else the answers given on the command line).

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tesselhost/Host.h>

namespace tesselprogram {

bool isTerminal(int fd);

// A line of standard input; with `secret` on a terminal, typed without echo after `prompt`. None at
// the end of the input, and once `stopped` holds (the user interrupted the program meanwhile).
std::optional<std::string> readLine(const std::string& prompt, bool secret, const std::function<bool()>& stopped = {});

// One line on standard error that changes as work goes on.
class ProgressLine {
public:
    ProgressLine();
    ~ProgressLine();
    void show(const std::string& text);
    void clear();

private:
    bool terminal_;
    // The watch's main loop and the threads serving its clients print at once.
    std::mutex mutex_;
    std::string shown_;
    // Without a terminal each line stays: a count is printed again only when its heading changes or
    // every few seconds.
    std::string heading_;
    std::chrono::steady_clock::time_point printed_{};
};

// Answers dialogs: the first button named by an `--answer` (compared by canonical equivalence), else
// the first button with `--yes`, else a prompt when the program runs on a terminal, else none.
class DialogAnswers {
public:
    DialogAnswers(std::vector<std::string> answers, bool yes, ProgressLine& progress, std::function<bool()> stopped)
        : answers_(std::move(answers)), yes_(yes), progress_(progress), stopped_(std::move(stopped)) {}
    std::optional<std::size_t> operator()(const tesselhost::Dialog& dialog);
    bool givesAnswers() const { return yes_ || !answers_.empty(); }

private:
    std::vector<std::string> answers_;
    bool yes_;
    ProgressLine& progress_;
    std::function<bool()> stopped_;
};

// A dialog as the program prints it: title, message and the buttons in order.
std::string describe(const tesselhost::Dialog& dialog);

// Where a command writes, shows its progress, asks its dialogs and reads its lines: the terminal
// of this process, or a client's when the command runs for it beside a watch.
class Console {
public:
    virtual ~Console() = default;
    virtual std::ostream& out() = 0;
    virtual std::ostream& err() = 0;
    // The progress line; empty clears it.
    virtual void progress(const std::string& text) = 0;
    virtual std::optional<std::size_t> ask(const tesselhost::Dialog& dialog) = 0;
    virtual std::optional<std::string> readLine(const std::string& prompt, bool secret) = 0;
};

// This process's own: standard output and error, its progress line, `DialogAnswers` and `readLine`.
class TerminalConsole : public Console {
public:
    // `stopped`: whether the program was asked to stop, which ends a question to the user unanswered.
    TerminalConsole(std::vector<std::string> answers, bool yes, std::function<bool()> stopped)
        : stopped_(std::move(stopped)), answers_(std::move(answers), yes, progress_, stopped_) {}
    std::ostream& out() override;
    std::ostream& err() override;
    void progress(const std::string& text) override;
    std::optional<std::size_t> ask(const tesselhost::Dialog& dialog) override { return answers_(dialog); }
    std::optional<std::string> readLine(const std::string& prompt, bool secret) override {
        return tesselprogram::readLine(prompt, secret, stopped_);
    }
    // Whether a dialog with buttons can be answered here at all: a terminal, or `--answer` or `--yes` given.
    bool canAnswer() const;

private:
    std::function<bool()> stopped_;
    ProgressLine progress_;
    DialogAnswers answers_;
};

}  // namespace tesselprogram
