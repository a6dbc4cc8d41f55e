#pragma once
// A fresh folder under the temporary directory, removed with everything in it at the end of a test.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace testsupport {

// Removes `path` with everything in it. The code under test may still be removing folders of its own
// inside on another thread (a service whose last owner let go of it elsewhere ends on that thread,
// and takes its scratch folders with it); a removal that met such a change stops at the first
// error, so it is repeated, a bounded number of times, until the folder is gone.
inline void removeTree(const std::filesystem::path& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (!ec) return;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return;
    }
}

class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "fundix") {
        std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempFolder() { removeTree(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

    // Writes `content` to the file at `relative`, making its folders.
    std::filesystem::path write(std::string_view relative, std::string_view content) const {
        auto p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();  // in one piece: stream iterators are slow in the unoptimised test programs
    return std::move(out).str();
}

// Every item below `root`: file bytes, "-> target" for links, "<folder>" for folders; a root that is
// not a folder is one item under the empty name. What a sentinel folder holds, to compare before and after.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    const auto rootStatus = fs::symlink_status(root);
    if (!fs::exists(rootStatus)) return out;
    if (fs::is_symlink(rootStatus)) return {{"", "-> " + fs::read_symlink(root).string()}};
    if (!fs::is_directory(rootStatus)) return {{"", readFile(root)}};
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) out[rel] = readFile(it->path());
        else out[rel] = "<folder>";
    }
    return out;
}

}  // namespace testsupport
