#include "fundix/UserDefaults.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "fundix/Coding.h"
#include "fundix/MainBundle.h"
#include "fundix/PlatformError.h"

namespace fundix {

namespace {

std::mutex& defaultsMutex() {
    static std::mutex m;
    return m;
}

PlatformError writeError(int code, const std::string& what) {
    Json info = Json::object();
    info[std::string(PlatformError::localizedDescriptionKey)] = what + ": " + std::strerror(code);
    return PlatformError("NSPOSIXErrorDomain", code, info);
}

Json readObject(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Json::object();
    std::stringstream text;
    text << in.rdbuf();
    try {
        Json json = parseJson(text.str());
        return json.is_object() ? json : Json::object();
    } catch (...) {
        return Json::object();
    }
}

void writeAtomically(const std::filesystem::path& path, const std::string& content) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::string pattern = path.string() + ".XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw writeError(errno, "Cannot write " + path.string());
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int code = errno;
            ::close(fd);
            ::unlink(pattern.c_str());
            throw writeError(code, "Cannot write " + path.string());
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(pattern.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(pattern.c_str());
        throw writeError(code, "Cannot write " + path.string());
    }
}

}  // namespace

UserDefaults::UserDefaults(std::string applicationId) : applicationId_(std::move(applicationId)) {
    if (applicationId_.empty() || applicationId_ == "." || applicationId_ == ".." ||
        applicationId_.find_first_of(std::string("/\0", 2)) != std::string::npos)
        throw GenericError("\"" + applicationId_ + "\" is no application identifier");
}

std::optional<UserDefaults> UserDefaults::standard() {
    auto id = MainBundle::identifier();
    if (!id) return std::nullopt;
    return UserDefaults(*id);
}

std::filesystem::path UserDefaults::folder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return std::filesystem::path(config) / "tessel";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".config" / "tessel";
}

std::filesystem::path UserDefaults::filePath() const { return folder() / (applicationId_ + ".json"); }

Json UserDefaults::all() const {
    std::lock_guard lock(defaultsMutex());
    return readObject(filePath());
}

std::optional<Json> UserDefaults::value(const std::string& key) const {
    Json object = all();
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return *found;
}

void UserDefaults::set(const std::string& key, Json value) {
    std::lock_guard lock(defaultsMutex());
    auto path = filePath();
    Json object = readObject(path);
    object[key] = std::move(value);
    writeAtomically(path, object.dump(2));
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(defaultsMutex());
    auto path = filePath();
    Json object = readObject(path);
    if (object.erase(key) == 0) return;
    writeAtomically(path, object.dump(2));
}

}  // namespace fundix
