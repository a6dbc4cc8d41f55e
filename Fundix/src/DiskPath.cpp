/*
 * Finds the spelling under which a path exists on disk, for names that differ only in how Unicode
 * composes their characters. The path is tried as given first; when it is missing, it is walked
 * one component at a time, and a missing component is looked up in the folder reached so far by
 * its normalized name. Nothing on disk is changed.
 */
#include "fundix/DiskPath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "fundix/Text.h"

namespace fundix {

namespace {

// Looks with lstat, so a dangling symbolic link counts as existing. `error` is written on failure
// only.
bool exists(const std::string& path, int& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    error = errno;
    return false;
}

// The entry of `folder` whose name is canonically equivalent to `name`.
std::optional<std::string> equivalentEntry(const std::string& folder, const std::string& name) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    const std::string wanted = nfc(name);
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view entryName(entry->d_name);
        if (entryName != "." && entryName != ".." && nfc(entryName) == wanted) return std::string(entryName);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> pathOnDisk(std::string_view path) {
    std::string whole(path);
    int error = 0;
    // An error other than ENOENT, such as EACCES, says nothing about the spelling, so the path
    // goes back unchanged.
    if (exists(whole, error) || error != ENOENT) return whole;

    std::filesystem::path input(whole);
    std::string current = input.is_absolute() ? "/" : ".";
    for (const auto& part : input.relative_path()) {
        std::string component = part.string();
        // A trailing slash yields an empty last component.
        if (component.empty()) continue;
        std::string candidate = current == "/" ? "/" + component : current + "/" + component;
        if (!exists(candidate, error)) {
            if (error != ENOENT) return std::nullopt;
            auto found = equivalentEntry(current, component);
            if (!found) return std::nullopt;
            candidate = current == "/" ? "/" + *found : current + "/" + *found;
        }
        current = std::move(candidate);
    }
    // The walk of a relative path starts at ".", so "a/b" was built as "./a/b" and loses that
    // prefix here.
    if (!input.is_absolute() && current.starts_with("./")) current.erase(0, 2);
    return current;
}

}  // namespace fundix
