#pragma once
// A git in front of the real one that logs every run and can fail or hold runs of one subcommand:
// the Nth run of that subcommand fails with a chosen standard error, or waits until released.

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <ravelin/GitResources.h>

#include "../support/GitSandbox.h"
#include "../support/TempFolder.h"

namespace repotest {

class GitShim {
public:
    // Runs numbered in `failing` (1 first) fail with `stderrText`; run number `holding` waits for
    // `release()`.
    GitShim(std::string subcommand, std::vector<int> failing, std::string stderrText, int holding = 0) {
        auto real = ravelin::GitResources::system();
        if (!real) throw std::runtime_error("no git");
        const auto bin = folder_ / "git" / "bin";
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(folder_ / "git" / "libexec");
        std::filesystem::create_directory_symlink(real->execPath, folder_ / "git" / "libexec" / "git-core");
        std::string failCases;
        for (int n : failing) failCases += std::to_string(n) + ") printf '%s\\n' " + testsupport::shellQuote(stderrText) + " >&2; exit 128;;\n";
        std::ofstream script(bin / "git");
        const std::string sub = testsupport::shellQuote(subcommand);
        script << "#!/bin/sh\n"
               << "PATH=/usr/bin:/bin:$PATH\n"
               << "log=" << testsupport::shellQuote(log().string()) << "\n"
               << "echo \"$*\" >> \"$log\"\n"
               << "case \" $* \" in *\" \"" << sub << "\" \"*)\n"
               << "  n=$(grep -c -e \" \"" << sub << "\" \" -e \"^\"" << sub << "\" \" \"$log\")\n"
               << "  case $n in\n"
               << failCases
               << "  " << holding << ") echo held >> \"$log.held\";"
               << " i=0; while [ ! -e " << testsupport::shellQuote(releaseFile().string()) << " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done;;\n"
               << "  esac;;\n"
               << "esac\n"
               << "exec " << testsupport::shellQuote(real->executable) << " \"$@\"\n";
        script.close();
        std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
        ravelin::GitResources::setCurrent(ravelin::GitResources::inResourceFolder(folder_.path()));
    }
    ~GitShim() { ravelin::GitResources::setCurrent(std::nullopt); }
    GitShim(const GitShim&) = delete;
    GitShim& operator=(const GitShim&) = delete;

    // Every run's arguments, one line each.
    std::vector<std::string> runs() const {
        std::vector<std::string> lines;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    int runsOf(const std::string& subcommand) const {
        int n = 0;
        for (const auto& line : runs())
            if ((" " + line + " ").find(" " + subcommand + " ") != std::string::npos) ++n;
        return n;
    }
    // Waits (generously) until the held run has started.
    bool waitUntilHeld() const {
        for (int i = 0; i < 6000; ++i) {
            if (std::filesystem::exists(log().string() + ".held")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void release() const { std::ofstream(releaseFile()) << "go"; }

private:
    std::filesystem::path log() const { return folder_ / "runs.log"; }
    std::filesystem::path releaseFile() const { return folder_ / "release"; }
    testsupport::TempFolder folder_{"git-shim"};
};

}  // namespace repotest
