#include "tesselhost/HostFolders.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <tesselapi/URLSession.h>

namespace tesselhost {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

// Each folder is the variable's when it is set to an absolute path, else the default below home.
fs::path folderOf(const char* variable, const std::optional<fs::path>& home, const char* belowHome) {
    if (auto set = absoluteVariable(variable)) return *set / "tessel";
    if (!home) throw std::runtime_error(std::string("Neither ") + variable + " nor HOME names an absolute folder");
    return *home / belowHome / "tessel";
}

}  // namespace

HostFolders HostFolders::fromEnvironment() {
    const auto home = absoluteVariable("HOME");
    HostFolders out;
    out.state = folderOf("XDG_STATE_HOME", home, ".local/state");
    out.settings = folderOf("XDG_CONFIG_HOME", home, ".config");
    out.cache = folderOf("XDG_CACHE_HOME", home, ".cache");
    out.repositories = folderOf("XDG_DATA_HOME", home, ".local/share") / "repositories";
    out.projects = home.value_or(fs::path("/"));
    return out;
}

HostFolders HostFolders::underHome(const fs::path& home) {
    const fs::path base = fs::absolute(home).lexically_normal();
    HostFolders out;
    out.state = base / ".local/state/tessel";
    out.settings = base / ".config/tessel";
    out.cache = base / ".cache/tessel";
    out.repositories = base / ".local/share/tessel/repositories";
    out.projects = base;
    return out;
}

void HostFolders::create() const {
    for (const auto& folder : {state, settings, cache, downloads(), repositories}) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
    }
}

void HostFolders::removeLeftovers() const {
    const std::string suffix = std::string(".") + tesselapi::URLSession::downloadExtension;
    std::error_code ec;
    for (fs::directory_iterator it(downloads(), ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        std::error_code ignored;
        if (name.size() > suffix.size() && name.ends_with(suffix) && it->symlink_status(ignored).type() == fs::file_type::regular)
            fs::remove(it->path(), ignored);
    }
}

namespace {

// The state folder of the session's home, as the environment named it before a home given instead
// took its place; none when the environment names no home.
std::optional<fs::path> sessionsOwn() {
    try {
        return HostFolders::fromEnvironment().state;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<fs::path>& sessionState() {
    static std::optional<fs::path> state = sessionsOwn();
    return state;
}

}  // namespace

std::optional<fs::path> HostFolders::sessionStateFolder() { return sessionState(); }

void HostFolders::exportToEnvironment() const {
    sessionState();  // read before the variables change
    // The variables name the parents of our "tessel" folders; repositories sit one level deeper.
    ::setenv("XDG_STATE_HOME", state.parent_path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", settings.parent_path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache.parent_path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", repositories.parent_path().parent_path().c_str(), 1);
}

}  // namespace tesselhost
