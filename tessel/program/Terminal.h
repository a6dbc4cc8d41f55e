#pragma once
// What the program needs of the terminal: whether a stream is one, a line read without echo, one
// progress line that updates in place (plain lines when not on a terminal), and the answers to
// dialogs (a prompt on a terminal, else the answers given on the command line).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <tesselhost/Host.h>

namespace tesselprogram {

bool isTerminal(int fd);

// A line of standard input; with `secret` on a terminal, typed without echo after `prompt`. None at
// the end of the input.
std::optional<std::string> readLine(const std::string& prompt, bool secret);

// One line on standard error that changes as work goes on.
class ProgressLine {
public:
    ProgressLine();
    ~ProgressLine();
    void show(const std::string& text);
    void clear();

private:
    bool terminal_;
    std::string shown_;
};

// Answers dialogs: the first button named by an `--answer` (compared by canonical equivalence), else
// the first button with `--yes`, else a prompt when the program runs on a terminal, else none.
class DialogAnswers {
public:
    DialogAnswers(std::vector<std::string> answers, bool yes, ProgressLine& progress)
        : answers_(std::move(answers)), yes_(yes), progress_(progress) {}
    std::optional<std::size_t> operator()(const tesselhost::Dialog& dialog);

private:
    std::vector<std::string> answers_;
    bool yes_;
    ProgressLine& progress_;
};

// A dialog as the program prints it: title, message and the buttons in order.
std::string describe(const tesselhost::Dialog& dialog);

}  // namespace tesselprogram
