#pragma once
// Copies of built files that a test then loads. A copy cut short (a full disk) must fail the test's
// set-up with its reason: a library loaded from a short file faults the whole program (SIGBUS) when
// a missing page is touched.

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "TempFolder.h"

namespace testsupport {

// Copies the folder `from` to `to` (which must not exist) and checks that every file arrived whole.
// Empty when it did, otherwise what went wrong.
inline std::string copyTreeChecked(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec) return "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const fs::path copy = to / fs::relative(it->path(), from);
        if (readFile(it->path()) != readFile(copy)) return "the copy " + copy.string() + " differs from " + it->path().string() + " (a full disk?)";
    }
    if (ec) return "cannot list " + from.string() + ": " + ec.message();
    return {};
}

// Writes `content` to the file at `path`, replacing it. Empty when all of it was written.
inline std::string writeChecked(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) return "cannot write " + path.string() + " (a full disk?)";
    return {};
}

}  // namespace testsupport
