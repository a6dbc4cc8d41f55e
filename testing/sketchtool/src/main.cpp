// fake-sketchtool: stands in for the design application's command-line tool in tests. It lies in a
// fake application bundle (<App>/Contents/Resources/sketchtool/bin/sketchtool or
// <App>/Contents/MacOS/sketchtool) and takes what it writes from <App>/Contents/Info.json:
//   {"CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion",
//    "DocumentFormat": {"version", "compatibilityVersion"}, "FakeSwitches": {"SLEEP_MS": "20000", ...}}
//
// Its own commands:
//   version                       prints "fake-sketchtool Version <appVersion> (<build>)"
//   help                          lists the commands of the table
//   export preview <document> [--output=<folder>] [--filename=<name>] [--max-sime=<n>]
//                                 writes the document's preview image to <folder>/<name>
// An extension loaded with LD_PRELOAD changes the command table through sketchtool/HostApi.h.
//
// Behaviour switches: the FAKE_SKETCHTOOL_ variables of testing/support/Switches.h, over the
// bundle's "FakeSwitches". Exit codes: a command's result; 64 for a command line the table refuses.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "Host.h"

namespace sketchtool {

namespace fs = std::filesystem;

namespace {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<std::string> namesIn(const Json& options) {
    std::vector<std::string> names;
    for (const char* list : {"required", "optional"})
        if (options.contains(list) && options[list].is_array())
            for (const auto& name : options[list])
                if (name.is_string()) names.push_back(name.get<std::string>());
    return names;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& arguments) {
    Json table = tableCopy();
    const Json* commands = &table["Commands"];
    const Json* entry = nullptr;
    std::string path;
    std::size_t position = 0;
    while (position < arguments.size() && commands && commands->is_object() && commands->contains(arguments[position])) {
        entry = &(*commands)[arguments[position]];
        path += (path.empty() ? "" : " ") + arguments[position];
        ++position;
        commands = entry->contains("commands") ? &(*entry)["commands"] : nullptr;
    }
    if (!entry) throw UsageError(arguments.empty() ? "no command given" : "unknown command \"" + arguments[0] + "\"");
    if (!entry->contains("class")) {
        std::string known;
        if (commands && commands->is_object())
            for (const auto& [name, sub] : commands->items()) known += (known.empty() ? "" : ", ") + name;
        if (position < arguments.size())
            throw UsageError(path + ": unknown subcommand \"" + arguments[position] + "\" (known: " + known + ")");
        throw UsageError(path + ": needs a subcommand (" + known + ")");
    }

    sth_engine engine;
    engine.workingDirectory = fs::current_path();
    auto accepted = entry->contains("options") ? namesIn((*entry)["options"]) : std::vector<std::string>{};
    std::vector<std::string> positional;
    for (; position < arguments.size(); ++position) {
        const auto& item = arguments[position];
        if (item.rfind("--", 0) != 0) {
            positional.push_back(item);
            continue;
        }
        auto equals = item.find('=');
        auto name = item.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (std::find(accepted.begin(), accepted.end(), name) == accepted.end())
            throw UsageError(path + ": unknown option --" + name);
        bool boolean = table["Options"].contains(name) && table["Options"][name].value("type", "") == "boolean";
        if (equals != std::string::npos) engine.options[name] = item.substr(equals + 1);
        else if (boolean) engine.options[name] = "YES";
        else if (position + 1 < arguments.size()) engine.options[name] = arguments[++position];
        else throw UsageError(path + ": --" + name + " needs a value");
    }
    std::size_t required = (*entry).contains("arguments") && (*entry)["arguments"].is_array() ? (*entry)["arguments"].size() : 0;
    if (positional.size() < required) throw UsageError(path + ": missing " + (*entry)["arguments"][positional.size()].value("short", "argument"));

    auto className = (*entry)["class"].get<std::string>();
    auto implementation = commandClass(className);
    if (!implementation) {
        std::cerr << "fake-sketchtool: no implementation of " << className << " for \"" << path << "\"\n";
        return 70;
    }
    if (implementation->run) {
        std::vector<const char*> argv;
        for (const auto& item : positional) argv.push_back(item.c_str());
        return implementation->run(&engine, argv.data(), argv.size(), implementation->context);
    }
    int result = 0;
    for (const auto& document : positional) {
        int status = implementation->process(&engine, document.c_str(), implementation->context);
        if (result == 0) result = status;
    }
    return result;
}

}  // namespace sketchtool

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    try {
        sketchtool::identity() = sketchtool::loadIdentity(error ? std::filesystem::path(argv[0]) : executable);
    } catch (const std::exception& failure) {
        std::cerr << "fake-sketchtool: unreadable bundle information: " << failure.what() << '\n';
        return 70;
    }
    fakes::Switches switches("FAKE_SKETCHTOOL_", sketchtool::identity().switches);
    if (auto code = switches.beforeWork("fake-sketchtool", arguments)) return *code;
    sketchtool::printThrough(&switches);
    sketchtool::registerNativeCommands();
    try {
        return sketchtool::runCommandLine(arguments);
    } catch (const std::exception& failure) {
        std::cerr << "fake-sketchtool: " << failure.what() << '\n';
        return 64;
    }
}
