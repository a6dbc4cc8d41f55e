// Runs one request of the Git repository service in a process of its own, so that tests can kill it
// (with its git children) at any moment and look at what it leaves behind.
//
//   ravelin-driver commit home=<dir> repo=<name> branch=<b> path=<p> source=<file or folder> [message=<m>]
//   ravelin-driver fetch  home=<dir> repo=<name> origin=<url>
//   ravelin-driver get    home=<dir> repo=<name> path=<p> revision=<sha>
//
// Further keys: project=<id> (default "p1"), remote=<remote id> (default "remote-1"),
// stale-lock-age-ms=<n> (the age from which a reference lock counts as left behind).
// Prints the result (the commit id, "fetched", the retrieved path) and exits 0, or prints the error on
// standard error and exits 1; 2 for a wrong command line.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include <fundix/Error.h>
#include <fundix/LocalFilePtr.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>
#include <ravelin/StaleLocks.h>
#include <tesselmodel/CommitItem.h>
#include <tesselmodel/CommitLink.h>

namespace fs = std::filesystem;

namespace {

using Arguments = std::map<std::string, std::string>;

std::string required(const Arguments& args, const std::string& key) {
    auto found = args.find(key);
    if (found == args.end() || found->second.empty()) throw std::invalid_argument("missing " + key + "=");
    return found->second;
}

std::string optional(const Arguments& args, const std::string& key, std::string fallback) {
    auto found = args.find(key);
    return found == args.end() ? fallback : found->second;
}

template <class T>
T finish(const fundix::ResultOperationPtr<T>& op) {
    op->run();
    if (!op->waitUntilFinished(std::chrono::minutes(5))) throw std::runtime_error("no result within five minutes");
    auto result = *op->result();
    if (!result.isSuccess()) throw std::runtime_error(result.error()->description());
    return *result.value();
}

int run(const std::string& command, const Arguments& args) {
    if (auto age = args.find("stale-lock-age-ms"); age != args.end())
        ravelin::setStaleLockMinimumAge(std::chrono::milliseconds(std::stoll(age->second)));

    ravelin::Ravelin::Setup setup;
    setup.homeDir = required(args, "home");
    if (command == "fetch") {
        auto url = fundix::URL::parse(required(args, "origin"));
        if (!url) throw std::invalid_argument("origin= is no URL");
        setup.getRemote = [url = *url](const tessel::GitProjectInfo&) { return fundix::ResultOperation<fundix::URL>::value(url); };
        setup.proxy = [](const fundix::URL&) { return fundix::ResultOperation<std::optional<tessel::Proxy>>::value(std::nullopt); };
    }
    auto manager = ravelin::Ravelin::make(std::move(setup));
    auto service = manager->repo(tessel::GitProjectInfo{optional(args, "project", "p1"), optional(args, "remote", "remote-1"),
                                                        required(args, "repo"), tessel::VCSProvider::github});

    if (command == "commit") {
        const fs::path source = required(args, "source");
        const fundix::FilePath path(required(args, "path"));
        std::vector<tessel::CommitItem> items{tessel::CommitItem::Modified{
            tessel::FileId("driver:" + path.text()),
            fundix::LocalURLPtr(fundix::URL::fileURL(source.string(), fs::is_directory(source))), path, true}};
        auto commit = finish(service->put(items, required(args, "branch"), std::nullopt, "Driver", "driver@example.com",
                                          optional(args, "message", "Driver commit")));
        std::cout << commit.hash.rawValue << std::endl;
    } else if (command == "fetch") {
        finish(service->fetch());
        std::cout << "fetched" << std::endl;
    } else if (command == "get") {
        auto url = finish(service->getFile(fundix::FilePath(required(args, "path")),
                                           tessel::CommitLink::sha(fundix::SHA(required(args, "revision")))));
        std::cout << url.path() << std::endl;
    } else {
        throw std::invalid_argument("unknown command " + command);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Its own process group, so that one signal to the group reaches the git runs it starts.
    ::setpgid(0, 0);
    if (argc < 2) {
        std::cerr << "usage: ravelin-driver commit|fetch|get key=value ...\n";
        return 2;
    }
    Arguments args;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto equals = arg.find('=');
        if (equals == std::string::npos) {
            std::cerr << "not key=value: " << arg << "\n";
            return 2;
        }
        args[arg.substr(0, equals)] = arg.substr(equals + 1);
    }
    try {
        return run(argv[1], args);
    } catch (const std::invalid_argument& error) {
        std::cerr << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    } catch (...) {
        std::cerr << fundix::Error::current().description() << "\n";
        return 1;
    }
}
