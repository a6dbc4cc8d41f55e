/*
 * Keeps one application's settings as a JSON object in a file named after its identifier. No
 * content is cached: each read loads the file again, and each change loads it, alters one key and
 * writes the whole object back. One process-wide mutex covers these steps, so concurrent changes
 * in this process do not lose each other's keys.
 */
#include "fundix/UserDefaults.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "fundix/AtomicFile.h"
#include "fundix/Coding.h"
#include "fundix/MainBundle.h"

namespace fundix {

namespace {

std::mutex& defaultsMutex() {
    static std::mutex m;
    return m;
}

// A missing file, malformed JSON and a top level that is no object all read as empty.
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

}  // namespace

UserDefaults::UserDefaults(std::string applicationId) : UserDefaults(std::move(applicationId), folder()) {}

UserDefaults::UserDefaults(std::string applicationId, std::filesystem::path folder)
    : applicationId_(std::move(applicationId)), folder_(std::move(folder)) {
    // The identifier becomes a single file name, so it may not hold a separator; the explicit
    // length 2 keeps the zero byte in the searched set.
    if (applicationId_.empty() || applicationId_ == "." || applicationId_ == ".." ||
        applicationId_.find_first_of(std::string("/\0", 2)) != std::string::npos)
        throw GenericError("\"" + applicationId_ + "\" is no application identifier");
}

std::optional<UserDefaults> UserDefaults::standard() { return standard(folder()); }

std::optional<UserDefaults> UserDefaults::standard(const std::filesystem::path& folder) {
    auto id = MainBundle::identifier();
    if (!id) return std::nullopt;
    return UserDefaults(*id, folder);
}

std::filesystem::path UserDefaults::folder(const EnvironmentLookup& environment) {
    const auto config = environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME; with HOME unset or empty the result
    // is "/.config/tessel".
    if (config && config->starts_with('/')) return std::filesystem::path(*config) / "tessel";
    const auto home = environment("HOME");
    return std::filesystem::path(home && !home->empty() ? *home : "/") / ".config" / "tessel";
}

std::filesystem::path UserDefaults::filePath() const { return folder_ / (applicationId_ + ".json"); }

Json UserDefaults::all() const {
    std::lock_guard lock(defaultsMutex());
    return readObject(filePath());
}

std::optional<Json> UserDefaults::value(const std::string& key) const {
    // all() takes the lock, which is not recursive, so it must not be held here.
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
    writeFileAtomically(path, object.dump(2));
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(defaultsMutex());
    auto path = filePath();
    Json object = readObject(path);
    // An absent key leaves the file untouched.
    if (object.erase(key) == 0) return;
    writeFileAtomically(path, object.dump(2));
}

}  // namespace fundix
