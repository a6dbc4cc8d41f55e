#pragma once
// Running the stand-in programs as real processes, and scratch folders.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fixtures/Document.h>

namespace testingtests {

struct Run {
    int exitCode = -1;    // the exit status, or -1 after a signal
    int signal = 0;       // the signal that ended the program
    std::string out;
    std::string err;

    fixtures::Json json() const { return fixtures::Json::parse(out); }
};

// A started program whose output is collected by finish().
struct Started {
    int pid = -1;
    int out = -1;
    int err = -1;
};
Started start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment = {});
Run finish(Started);

// Runs `program` with `arguments`, the current environment plus `environment`, stdin from /dev/null.
Run run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
        const std::map<std::string, std::string>& environment = {});

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

fixtures::Json readJson(const std::filesystem::path&);
std::string readFile(const std::filesystem::path&);

}  // namespace testingtests
