// tessel-web-service: the web service's stand-in as a program, and the set-up of its data folder.
//
//   tessel-web-service serve --data <folder> [--port <n>] [--ca-file <path>] [--url-file <path>]
//                            [--access-token-seconds <n>] [--refresh-token-seconds <n>] [--quiet]
//       Serves on 127.0.0.1 until SIGINT or SIGTERM. Prints "listening on https://127.0.0.1:<port>"
//       on standard output once it accepts connections (and writes the base URL to --url-file);
//       one line per request goes to standard error unless --quiet.
//   tessel-web-service add-user --data <folder> --email <address> [--name <name>] [--id <id>] [--git-token <token>]
//       The password is the first line of standard input. Prints the user's identifier.
//   tessel-web-service add-project --data <folder> --id <id> --name <name> --repository <bare repository> [--address <https URL>]
//                                  --member <user id or e-mail> [--member ...] [--main-branch <name>]
//
// Exit status: 0 done, 1 failed, 2 bad command line.

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ServiceData.h"
#include "webservice/DataFolder.h"
#include "webservice/WebService.h"

namespace {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "--name value" pairs; `flags` take no value. A repeated option keeps every value.
std::multimap<std::string, std::string> options(int argc, char** argv, const std::vector<std::string>& known,
                                                const std::vector<std::string>& flags = {}) {
    std::multimap<std::string, std::string> found;
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
            found.emplace(name, "");
            continue;
        }
        if (std::find(known.begin(), known.end(), name) == known.end()) throw UsageError("unknown option " + name);
        if (i + 1 >= argc) throw UsageError(name + " needs a value");
        found.emplace(name, argv[++i]);
    }
    return found;
}

std::optional<std::string> single(const std::multimap<std::string, std::string>& found, const std::string& name) {
    if (found.count(name) > 1) throw UsageError(name + " is given twice");
    auto it = found.find(name);
    if (it == found.end()) return std::nullopt;
    return it->second;
}

std::string required(const std::multimap<std::string, std::string>& found, const std::string& name) {
    auto value = single(found, name);
    if (!value) throw UsageError(name + " is missing");
    return *value;
}

std::optional<long> number(const std::multimap<std::string, std::string>& found, const std::string& name) {
    auto value = single(found, name);
    if (!value) return std::nullopt;
    std::size_t used = 0;
    long parsed = -1;
    try {
        parsed = std::stol(*value, &used);
    } catch (const std::exception&) {
    }
    if (used != value->size() || parsed < 0) throw UsageError(name + " takes a number");
    return parsed;
}

int serve(int argc, char** argv) {
    auto found = options(argc, argv, {"--data", "--port", "--ca-file", "--url-file", "--access-token-seconds", "--refresh-token-seconds"},
                         {"--quiet"});
    webservice::ServiceOptions settings;
    settings.dataFolder = required(found, "--data");
    settings.port = static_cast<int>(number(found, "--port").value_or(0));
    if (settings.port > 65535) throw UsageError("--port takes a port number");
    if (auto ca = single(found, "--ca-file")) settings.caFile = *ca;
    settings.accessTokenSeconds = number(found, "--access-token-seconds");
    settings.refreshTokenSeconds = number(found, "--refresh-token-seconds");
    if (!found.count("--quiet")) settings.log = [](const std::string& line) { std::cerr << line + "\n" << std::flush; };  // one write a line

    // Taken by this thread alone: the server's threads inherit the mask made before they start. A
    // shell starts background jobs with SIGINT ignored, which would drop it before it is waited for.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    webservice::WebService service(std::move(settings));
    if (auto urlFile = single(found, "--url-file")) webservice::writeFileAtomically(*urlFile, service.baseURL() + "\n");
    std::cout << "listening on " << service.baseURL() << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    service.stop();
    return 0;
}

int addUser(int argc, char** argv) {
    auto found = options(argc, argv, {"--data", "--email", "--name", "--id", "--git-token"});
    webservice::NewUser user;
    user.email = required(found, "--email");
    user.name = single(found, "--name");
    user.id = single(found, "--id");
    user.gitToken = single(found, "--git-token");
    // Never from the command line, where every user of the machine can read it.
    if (!std::getline(std::cin, user.password)) throw std::runtime_error("No password on standard input");
    if (!user.password.empty() && user.password.back() == '\r') user.password.pop_back();
    std::cout << webservice::addUser(required(found, "--data"), user) << std::endl;
    return 0;
}

int addProject(int argc, char** argv) {
    auto found = options(argc, argv, {"--data", "--id", "--name", "--repository", "--address", "--member", "--main-branch"});
    webservice::NewProject project{required(found, "--id"), required(found, "--name"), required(found, "--repository"), {},
                                   single(found, "--main-branch"), single(found, "--address")};
    for (auto [it, end] = found.equal_range("--member"); it != end; ++it) project.members.push_back(it->second);
    webservice::addProject(required(found, "--data"), project);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "serve") return serve(argc, argv);
        if (command == "add-user") return addUser(argc, argv);
        if (command == "add-project") return addProject(argc, argv);
        throw UsageError(command.empty() ? "a command is missing" : "unknown command " + command);
    } catch (const UsageError& e) {
        std::cerr << "tessel-web-service: " << e.what() << "\n"
                  << "usage: tessel-web-service serve --data <folder> [--port <n>] [--ca-file <path>] [--url-file <path>]\n"
                  << "                          [--access-token-seconds <n>] [--refresh-token-seconds <n>] [--quiet]\n"
                  << "       tessel-web-service add-user --data <folder> --email <address> [--name <name>] [--id <id>] [--git-token <token>]  (password on stdin)\n"
                  << "       tessel-web-service add-project --data <folder> --id <id> --name <name> --repository <bare repository> [--address <https URL>]\n"
                  << "                          --member <user> [--member <user>]... [--main-branch <name>]\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "tessel-web-service: " << e.what() << std::endl;
        return 1;
    }
}
