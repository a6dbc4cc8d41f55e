/*
 * Holds the switch values of one program run and carries them out. The constructor merges three
 * sources into one map, later ones overwriting earlier ones. `beforeWork` then decides whether
 * this run is affected at all, and keeps that answer in `active_`, which `get` consults, so
 * `isSet` and `print` follow it too. Call `beforeWork` first, and `print` only when it returned no
 * exit code. A switch value that cannot be used ends the process with status 70.
 */
#include "Switches.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

extern char** environ;

namespace fakes {

namespace {

long long toNumber(const std::string& text, const char* name) {
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        std::cerr << "switch " << name << " needs a number, got \"" << text << "\"\n";
        std::exit(70);
    }
}

void sleepMilliseconds(long long milliseconds) {
    // Splits the time for `nanosleep`: 1500 ms becomes 1 s and 500,000,000 ns. A signal that
    // interrupts the sleep leaves the unslept rest in `remaining`, so the loop goes on with that
    // rest instead of starting over.
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// Adds one to the number in the file and gives the new count.
long long countRun(const std::string& file) {
    // The lock below covers reading and writing together, so two processes cannot both read 4 and
    // both write 5. Closing the descriptor releases it.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << "switch RUN_COUNTER cannot open \"" << file << "\"\n";
        std::exit(70);
    }
    ::flock(fd, LOCK_EX);
    // One byte stays unread so that the text ends in a zero for `atoll`. A new, empty file reads
    // as 0, which makes the first run number 1.
    char buffer[32] = {};
    ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
    long long count = (got > 0 ? std::atoll(buffer) : 0) + 1;
    std::string text = std::to_string(count);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        std::cerr << "switch RUN_COUNTER cannot write \"" << file << "\"\n";
        std::exit(70);
    }
    ::close(fd);
    return count;
}

}  // namespace

Switches::Switches(std::string prefix, std::map<std::string, std::string> defaults, const std::string& file) : values_(std::move(defaults)) {
    for (char** variable = environ; *variable; ++variable) {
        std::string entry = *variable;
        if (entry.compare(0, prefix.size(), prefix) != 0) continue;
        // Splits at the first "=", so a value may itself contain one: "STDOUT=text:a=b" after the
        // prefix gives "text:a=b".
        auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        values_[entry.substr(prefix.size(), equals - prefix.size())] = entry.substr(equals + 1);
    }
    if (file.empty()) return;
    std::ifstream lines(file);
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string::npos) continue;
        values_[line.substr(0, equals)] = line.substr(equals + 1);
    }
}

std::optional<std::string> Switches::get(const std::string& name) const {
    // While the run is not affected every switch looks unset, which is how `print` falls back to
    // plain output.
    if (!active_) return std::nullopt;
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool Switches::isSet(const std::string& name) const {
    auto value = get(name);
    // Only an empty value and exactly "0" count as off; "false" is on.
    return value && !value->empty() && *value != "0";
}

std::optional<int> Switches::beforeWork(const std::string& program, const std::vector<std::string>& arguments) {
    // Looks in `values_` directly, before `active_` is settled, so that runs which ONLY excludes
    // are recorded too.
    if (auto it = values_.find("RECORD"); it != values_.end()) {
        nlohmann::ordered_json line{{"program", program}, {"argv", arguments},
                                    {"cwd", std::filesystem::current_path().string()}, {"pid", ::getpid()}};
        std::ofstream(it->second, std::ios::app) << line.dump() << '\n';
    }
    if (auto it = values_.find("ONLY"); it != values_.end()) {
        std::string first = arguments.empty() ? "" : arguments[0];
        // With arguments "export preview x", both ONLY=export and ONLY="export preview" match;
        // later arguments play no part.
        std::string two = arguments.size() > 1 ? first + " " + arguments[1] : first;
        active_ = it->second == first || it->second == two;
    }
    // FIRST_RUNS=<n> with RUN_COUNTER=<file>: the switches below act in the first n runs only, counted
    // (under a lock, across processes) in the file, for "fails once, then works".
    if (active_) {
        // With FIRST_RUNS=1 the first run counts 1 <= 1 and stays active, the second 2 <= 1 and
        // does not.
        auto first = values_.find("FIRST_RUNS");
        auto counter = values_.find("RUN_COUNTER");
        if (first != values_.end() && counter != values_.end())
            active_ = countRun(counter->second) <= toNumber(first->second, "FIRST_RUNS");
    }
    if (isSet("IGNORE_SIGTERM")) std::signal(SIGTERM, SIG_IGN);
    if (auto text = get("STDERR")) std::cerr << *text << std::flush;
    if (auto bytes = get("STDERR_BYTES"))
        std::cerr << std::string(static_cast<std::size_t>(toNumber(*bytes, "STDERR_BYTES")), 'x') << "<end>\n" << std::flush;
    if (auto sleep = get("SLEEP_MS")) sleepMilliseconds(toNumber(*sleep, "SLEEP_MS"));
    if (auto gate = get("WAIT_FOR")) {
        // A test lets the run go on by creating the file; bounded, so a forgotten gate ends the run.
        for (int waited = 0; !std::filesystem::exists(*gate) && waited < 120000; waited += 10) sleepMilliseconds(10);
    }
    if (auto folder = get("ERROR_LOG"))
        std::ofstream(std::filesystem::path(*folder) / "error.log", std::ios::app) << program << ": asked to write a log\n";
    if (auto signal = get("RAISE")) {
        // Death by a signal skips the normal flushing of streams, so pending output is written
        // first. The default action is restored because the signal may be ignored, for instance by
        // IGNORE_SIGTERM above.
        std::cout.flush();
        std::signal(static_cast<int>(toNumber(*signal, "RAISE")), SIG_DFL);
        ::raise(static_cast<int>(toNumber(*signal, "RAISE")));
    }
    if (auto code = get("FAIL_CODE")) {
        std::cerr << get("FAIL_STDERR").value_or(program + ": failing as asked") << std::flush;
        return static_cast<int>(toNumber(*code, "FAIL_CODE"));
    }
    if (isSet("SKIP_OUTPUT")) return 0;
    return std::nullopt;
}

void Switches::print(const std::string& text) const {
    auto mode = get("STDOUT");
    // The spaces come before replaced output as well, even before "empty".
    if (auto lead = get("LEAD_STDOUT_BYTES"))
        std::cout << std::string(static_cast<std::size_t>(toNumber(*lead, "LEAD_STDOUT_BYTES")), ' ');
    if (!mode) {
        std::cout << text << std::flush;
    } else if (*mode == "garbage") {
        // The bytes ff and fe never occur in valid UTF-8.
        std::cout << "garbage, not JSON: \xff\xfe{\"changed\": " << std::flush;
    } else if (mode->rfind("text:", 0) == 0) {
        std::cout << mode->substr(5) << "\n" << std::flush;
    } else if (*mode != "empty") {
        std::cerr << "switch STDOUT takes garbage, empty or text:<text>, got \"" << *mode << "\"\n";
        std::exit(70);
    }
}

}  // namespace fakes
