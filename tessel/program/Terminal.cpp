/*
 * Reads lines, draws the progress line and settles dialogs on this process's own streams. Prompts,
 * dialogs and progress go to standard error, so standard output carries only what a command prints
 * there. The progress line is cleared before a dialog is settled and whenever a stream is handed
 * out, so that other text does not land behind it. A wait for input looks at the stop in short
 * steps, so a question ends without a key being pressed.
 */
#include "Terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include <fundix/Text.h>

namespace tesselprogram {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

// Waits until standard input has something to read (or its end), or `stopped` holds; whether it has.
bool inputReady(const std::function<bool()>& stopped) {
    if (!stopped) return true;
    while (!stopped()) {
        // Input that std::cin has already buffered is gone from the descriptor, and poll would not
        // report it.
        if (std::cin.rdbuf()->in_avail() > 0) return true;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // The timeout bounds how late a stop is noticed, about 100 ms. The end of the input wakes
        // poll too, and getline then reports it.
        if (::poll(&input, 1, 100) > 0) return true;
    }
    return false;
}

std::optional<std::string> readLine(const std::string& prompt, bool secret, const std::function<bool()>& stopped) {
    const bool terminal = isTerminal(STDIN_FILENO);
    if (terminal) std::cerr << prompt << std::flush;
    termios saved{};
    // True only once the attributes were read, because `saved` is what gets put back afterwards.
    const bool hide = terminal && secret && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool ready = inputReady(stopped);
    // After a stop getline is not entered: it would block until the user pressed Enter.
    const bool read = ready && static_cast<bool>(std::getline(std::cin, line));
    // A prompt the stop cut short ends its line.
    if (!ready && terminal && !secret) std::cerr << '\n';
    if (hide) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << '\n';
    }
    if (!read) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

ProgressLine::ProgressLine() : terminal_(isTerminal(STDERR_FILENO)) {}
ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::show(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (text == shown_) return;
    shown_ = text;
    if (terminal_) {
        std::cerr << "\r\033[K" << text << std::flush;
        return;
    }
    if (text.empty()) return;
    // The heading: the words before the first figure ("Downloading 12 of 40: ...").
    const auto heading = text.substr(0, text.find_first_of("0123456789"));
    const auto now = std::chrono::steady_clock::now();
    // "Downloading 12 of 40" and, a second later, "Downloading 13 of 40" share the heading
    // "Downloading ", so the second is dropped; the first count to come five seconds after the
    // last printed line is printed.
    if (heading == heading_ && now - printed_ < std::chrono::seconds(5)) return;
    heading_ = heading;
    printed_ = now;
    std::cerr << text << '\n';
}

void ProgressLine::clear() {
    std::lock_guard lock(mutex_);
    if (terminal_ && !shown_.empty()) std::cerr << "\r\033[K" << std::flush;
    // Forgetting both lets the next `show` print at once, even the same text or the same heading
    // within its five seconds.
    shown_.clear();
    heading_.clear();
}

std::string describe(const tesselhost::Dialog& dialog) {
    std::string out = dialog.title;
    if (!dialog.message.empty()) out += "\n  " + dialog.message;
    if (!dialog.buttons.empty()) {
        out += "\n  Buttons:";
        for (const auto& button : dialog.buttons) out += " [" + button + "]";
    }
    return out;
}

std::optional<std::size_t> DialogAnswers::operator()(const tesselhost::Dialog& dialog) {
    progress_.clear();
    if (dialog.buttons.empty()) {
        std::cerr << dialog.title << ": " << dialog.message << '\n';
        return std::nullopt;
    }
    // The order of the answers decides, not that of the buttons: answers "Skip", "Replace" to
    // buttons [Replace] [Skip] press Skip, index 1.
    for (const auto& answer : answers_)
        for (std::size_t i = 0; i < dialog.buttons.size(); ++i)
            if (fundix::textEquals(dialog.buttons[i], answer)) {
                std::cerr << dialog.title << ": " << dialog.message << "\n  -> " << dialog.buttons[i] << '\n';
                return i;
            }
    if (yes_) {
        std::cerr << dialog.title << ": " << dialog.message << "\n  -> " << dialog.buttons.front() << '\n';
        return 0;
    }
    if (!isTerminal(STDIN_FILENO) || !isTerminal(STDERR_FILENO)) return std::nullopt;
    std::cerr << dialog.title << '\n';
    if (!dialog.message.empty()) std::cerr << "  " << dialog.message << '\n';
    for (std::size_t i = 0; i < dialog.buttons.size(); ++i) std::cerr << "  " << (i + 1) << ") " << dialog.buttons[i] << '\n';
    while (true) {
        auto line = readLine("Choose 1-" + std::to_string(dialog.buttons.size()) + " (empty: leave it): ", false, stopped_);
        if (!line || line->empty()) return std::nullopt;
        try {
            // Choices count from 1, the result from 0: "2" returns 1. A number out of range, or a
            // word, is tried as a button's name, then the question is repeated.
            const auto choice = std::stoul(*line);
            if (choice >= 1 && choice <= dialog.buttons.size()) return choice - 1;
        } catch (const std::exception&) {
        }
        for (std::size_t i = 0; i < dialog.buttons.size(); ++i)
            if (fundix::textEquals(dialog.buttons[i], *line)) return i;
    }
}

std::ostream& TerminalConsole::out() {
    progress_.clear();
    return std::cout;
}

std::ostream& TerminalConsole::err() {
    progress_.clear();
    return std::cerr;
}

void TerminalConsole::progress(const std::string& text) {
    if (text.empty()) progress_.clear();
    else progress_.show(text);
}

bool TerminalConsole::canAnswer() const {
    return answers_.givesAnswers() || (isTerminal(STDIN_FILENO) && isTerminal(STDERR_FILENO));
}

}  // namespace tesselprogram
