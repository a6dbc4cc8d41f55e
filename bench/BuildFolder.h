#pragma once
// Paths of the build folder that a benchmark needs (stand-ins, modules). The sources name them
// relative to the build folder, never by an absolute path of one checkout, so every clone compiles
// the same text and the compiler cache serves it.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace benchsupport {

// The build folder: the parent of the folder that holds the running benchmark.
inline std::filesystem::path buildFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// A path given relative to the build folder, made absolute.
inline std::string inBuildFolder(const std::string& relative) { return (buildFolder() / relative).string(); }

// TESSEL_TESTING_BIN as the tests get it, unless it is set already: the build folder's stand-ins.
inline void setTestingBin() { ::setenv("TESSEL_TESTING_BIN", inBuildFolder("testing").c_str(), 0); }

}  // namespace benchsupport
