#include "Switches.h"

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
    timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace

Switches::Switches(std::string prefix, std::map<std::string, std::string> defaults) : values_(std::move(defaults)) {
    for (char** variable = environ; *variable; ++variable) {
        std::string entry = *variable;
        if (entry.compare(0, prefix.size(), prefix) != 0) continue;
        auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        values_[entry.substr(prefix.size(), equals - prefix.size())] = entry.substr(equals + 1);
    }
}

std::optional<std::string> Switches::get(const std::string& name) const {
    if (!active_) return std::nullopt;
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool Switches::isSet(const std::string& name) const {
    auto value = get(name);
    return value && !value->empty() && *value != "0";
}

std::optional<int> Switches::beforeWork(const std::string& program, const std::vector<std::string>& arguments) {
    if (auto it = values_.find("RECORD"); it != values_.end()) {
        nlohmann::ordered_json line{{"program", program}, {"argv", arguments},
                                    {"cwd", std::filesystem::current_path().string()}};
        std::ofstream(it->second, std::ios::app) << line.dump() << '\n';
    }
    if (auto it = values_.find("ONLY"); it != values_.end()) {
        std::string first = arguments.empty() ? "" : arguments[0];
        std::string two = arguments.size() > 1 ? first + " " + arguments[1] : first;
        active_ = it->second == first || it->second == two;
    }
    if (isSet("IGNORE_SIGTERM")) std::signal(SIGTERM, SIG_IGN);
    if (auto text = get("STDERR")) std::cerr << *text << std::flush;
    if (auto bytes = get("STDERR_BYTES"))
        std::cerr << std::string(static_cast<std::size_t>(toNumber(*bytes, "STDERR_BYTES")), 'x') << "<end>\n" << std::flush;
    if (auto sleep = get("SLEEP_MS")) sleepMilliseconds(toNumber(*sleep, "SLEEP_MS"));
    if (auto folder = get("ERROR_LOG"))
        std::ofstream(std::filesystem::path(*folder) / "error.log", std::ios::app) << program << ": asked to write a log\n";
    if (auto signal = get("RAISE")) {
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
    if (auto lead = get("LEAD_STDOUT_BYTES"))
        std::cout << std::string(static_cast<std::size_t>(toNumber(*lead, "LEAD_STDOUT_BYTES")), ' ');
    if (!mode) {
        std::cout << text << std::flush;
    } else if (*mode == "garbage") {
        std::cout << "garbage, not JSON: \xff\xfe{\"changed\": " << std::flush;
    } else if (*mode != "empty") {
        std::cerr << "switch STDOUT takes garbage or empty, got \"" << *mode << "\"\n";
        std::exit(70);
    }
}

}  // namespace fakes
