// The extension's bundle and its settings file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tesseloverlay/FinderSync.h"

namespace tesseloverlay {

namespace {

// Settings and information files are small; anything larger is not ours.
constexpr std::size_t kMaxSettingsFile = 1 << 20;

// None means the file could not be opened, is not a regular file or is over the limit; an empty
// file gives "" instead.
std::optional<std::string> readSmallFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxSettingsFile) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        auto n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no end of file, so the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The file can grow after `fstat`, so the limit is checked again here; the text goes at
        // most one buffer past it.
        if (text.size() > kMaxSettingsFile) break;
    }
    ::close(fd);
    if (text.size() > kMaxSettingsFile) return std::nullopt;
    return text;
}

// A missing file, malformed JSON and JSON of another kind, such as an array, all give none, so
// callers cannot tell them apart.
std::optional<Json> readJsonObject(const std::string& path) {
    auto text = readSmallFile(path);
    if (!text) return std::nullopt;
    try {
        Json j = parseJson(*text);
        if (j.is_object()) return j;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

std::optional<ExtensionBundle> ExtensionBundle::load(const std::string& folder, std::string* why) {
    auto fail = [&](std::string reason) -> std::optional<ExtensionBundle> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    auto info = readJsonObject(folder + "/Info.json");
    if (!info) return fail(folder + "/Info.json is missing or no JSON object");
    // Checking the keys here lets later `string` calls rely on them being present as text, though
    // the text may still be empty.
    for (const char* key : {"MachServer", "CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion",
                            "CFBundleDisplayName"}) {
        auto it = info->find(key);
        if (it == info->end() || !it->is_string()) return fail(std::string("Info.json has no text under \"") + key + "\"");
    }
    ExtensionBundle bundle;
    bundle.path_ = folder;
    bundle.info_ = std::move(*info);
    return bundle;
}

std::string ExtensionBundle::string(std::string_view key) const {
    auto it = info_.find(key);
    return it != info_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> ExtensionBundle::resource(std::string_view name) const {
    // The name must stay a single entry of "Resources": "a/b" and ".." are refused.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
    std::string path = path_ + "/Resources/" + std::string(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return path;
}

std::optional<std::string> ExtensionBundle::image(std::string_view name) const {
    // The SVG wins when both exist: "button" tries "button.svg", then "button.png".
    if (auto svg = resource(std::string(name) + ".svg")) return svg;
    return resource(std::string(name) + ".png");
}

std::string UserDefaults::folderFor(const char* configHome, const char* home) {
    // A relative or empty `configHome` is ignored; "/cfg" gives "/cfg/tessel".
    if (configHome && configHome[0] == '/') return std::string(configHome) + "/tessel";
    return std::string(home ? home : "") + "/.config/tessel";
}

std::string UserDefaults::path() const {
    const std::string folder = folder_ ? *folder_ : folderFor(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    return folder + "/" + id_ + ".json";
}

std::optional<Json> UserDefaults::value(std::string_view key) const {
    auto all = readJsonObject(path());
    if (!all) return std::nullopt;
    auto it = all->find(key);
    if (it == all->end()) return std::nullopt;
    return *it;
}

// Changes one key and keeps the others by reading the whole object, altering it and writing it
// back. On false, the settings file has not been replaced.
bool UserDefaults::set(std::string_view key, const Json& value) {
    // An identifier is one file name, never a way into another folder.
    if (id_.empty() || id_.find('/') != std::string::npos || id_.front() == '.') return false;
    // For "/home/u/.config/tessel/app.json" the folder is "/home/u/.config/tessel" and the parent
    // "/home/u/.config".
    std::string file = path();
    std::string folder = file.substr(0, file.rfind('/'));
    std::string parent = folder.substr(0, folder.rfind('/'));
    ::mkdir(parent.c_str(), 0700);
    // The parent's result needs no check: if it is still absent, this call fails too. An existing
    // folder is the usual case.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;

    Json all = readJsonObject(file).value_or(Json::object());
    all[std::string(key)] = value;
    std::string text;
    try {
        // Serialized before the temporary file exists, so a failure here leaves nothing to remove.
        text = writeJson(all);
    } catch (const std::exception&) {
        return false;
    }
    // In the same folder, so the rename stays within one file system and replaces the old file in
    // one step. `mkstemp` writes the final name into `temp`.
    std::string temp = folder + "/." + id_ + ".json.XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    // One `write` may take only part of the text, so `done` tracks where to go on.
    for (std::size_t done = 0; ok && done < text.size();) {
        auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the real name on an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // `close` stands first so that the descriptor is released even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace tesseloverlay
