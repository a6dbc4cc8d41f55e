/*
 * Holds the host's settings in three forms: as text under a key for reading and changing one at a
 * time, as JSON for keeping them, and as the Mach port name worked out from them. Text coming in
 * through `set` passes the parsers in the unnamed namespace, which throw `std::invalid_argument`
 * with a message naming the key. JSON coming in through `decodeJson` bypasses those parsers and
 * has a few values corrected instead. The key names are spelled out separately in `keys`, `get`,
 * `set` and both JSON functions, so a new setting has to be added to each.
 */
#include "tesselhost/HostSettings.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <fundix/URL.h>

namespace tesselhost {

namespace {

// The match is exact and case-sensitive: "on" is true, while "On" or an empty text throws.
bool parseFlag(const std::string& key, const std::string& text) {
    if (text == "true" || text == "yes" || text == "on" || text == "1") return true;
    if (text == "false" || text == "no" || text == "off" || text == "0") return false;
    throw std::invalid_argument("\"" + key + "\" takes true or false, not \"" + text + "\"");
}

std::int64_t parseCount(const std::string& key, const std::string& text) {
    std::int64_t value = 0;
    // `from_chars` takes no leading space or plus sign and reports a number too large for 64 bits
    // as an error. It stops at the first character that does not fit, so "12MB" parses as 12 with
    // `end` at the "M"; comparing `end` with the end of the text is what refuses it.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        throw std::invalid_argument("\"" + key + "\" takes a whole number of at least 0, not \"" + text + "\"");
    return value;
}

// The web service's address: an http or https URL with a host and without a user name or password
// (a sign-in is never kept in the settings); empty for none.
std::string parseServiceURL(const std::string& key, const std::string& text) {
    if (text.empty()) return text;
    const auto url = fundix::URL::parse(text);
    // `!url` has to come first, since the later tests dereference the parse result.
    if (!url || (url->scheme() != "https" && url->scheme() != "http") || url->host().empty() || url->user())
        throw std::invalid_argument("\"" + key + "\" takes the web service's address, an http or https URL such as https://tessel.example.com " +
                                    "without a user name or password, not \"" + text + "\"");
    return text;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ":") + item;
    return out;
}

// Reverses `joined`, dropping empty pieces. With "a::b" the pieces end at 1, 2 and 4; the middle
// one has no length and is skipped, giving "a" and "b".
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        auto end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        // After the last piece this is one past the text's size, which ends the loop.
        start = end + 1;
    }
    return out;
}

}  // namespace

std::string HostSettings::defaultMachServer() { return TESSEL_MACH_SERVER; }

// An explicit `machServer` wins. Otherwise the session's own state folder gets the plain default
// name, and another folder gets that name plus a dot and 16 hex digits.
std::string HostSettings::portName(const HostFolders& folders) const {
    if (!machServer.empty()) return machServer;
    std::error_code failed;
    // Resolves links so that two spellings of one folder compare and hash alike. The folder need
    // not exist yet; if resolving fails, the path is only tidied as text.
    auto place = [&](const std::filesystem::path& folder) {
        auto real = std::filesystem::weakly_canonical(folder, failed);
        return failed ? folder.lexically_normal() : real;
    };
    const auto state = place(folders.state);
    if (const auto session = HostFolders::sessionStateFolder(); session && state == place(*session)) return defaultMachServer();
    // FNV-1a of the state folder's path: the same home always names the same port.
    std::uint64_t hash = 14695981039346656037ull;
    // The bytes are read as unsigned because a negative `char` would be sign-extended and change
    // the hash's upper bits. The multiplication wraps modulo 2^64 by design.
    for (const unsigned char c : state.string()) hash = (hash ^ c) * 1099511628211ull;
    // Sixteen hex digits and the terminating null.
    char mark[17];
    std::snprintf(mark, sizeof mark, "%016llx", static_cast<unsigned long long>(hash));
    return defaultMachServer() + "." + mark;
}

const std::vector<std::string>& HostSettings::keys() {
    static const std::vector<std::string> names{"serverURL",          "caFile",         "diffToolPath",      "sketchtoolLibPath",
                                                "applicationFolders", "autoUpdateModified", "autoDeleteRemoved", "cacheLimit",
                                                "fetchInterval",      "machServer",     "logLimit",          "stallTimeout"};
    return names;
}

// An unset text setting comes back as an empty string; `nullopt` means the key is unknown.
std::optional<std::string> HostSettings::get(const std::string& key) const {
    if (key == "serverURL") return serverURL;
    if (key == "caFile") return caFile;
    if (key == "diffToolPath") return diffToolPath;
    if (key == "sketchtoolLibPath") return sketchtoolLibPath;
    if (key == "applicationFolders") return joined(applicationFolders);
    if (key == "autoUpdateModified") return autoUpdateModified ? "true" : "false";
    if (key == "autoDeleteRemoved") return autoDeleteRemoved ? "true" : "false";
    if (key == "cacheLimit") return std::to_string(cacheLimit);
    if (key == "fetchInterval") return std::to_string(fetchInterval);
    if (key == "machServer") return machServer;
    if (key == "logLimit") return std::to_string(logLimit);
    if (key == "stallTimeout") return std::to_string(stallTimeout);
    return std::nullopt;
}

// Parsing finishes before the assignment, so a refused value leaves the old one in place. A
// `fetchInterval` of 0 is accepted and stored as 1.
void HostSettings::set(const std::string& key, const std::string& value) {
    if (key == "serverURL") serverURL = parseServiceURL(key, value);
    else if (key == "caFile") caFile = value;
    else if (key == "diffToolPath") diffToolPath = value;
    else if (key == "sketchtoolLibPath") sketchtoolLibPath = value;
    else if (key == "applicationFolders") applicationFolders = split(value);
    else if (key == "autoUpdateModified") autoUpdateModified = parseFlag(key, value);
    else if (key == "autoDeleteRemoved") autoDeleteRemoved = parseFlag(key, value);
    else if (key == "cacheLimit") cacheLimit = parseCount(key, value);
    else if (key == "fetchInterval") fetchInterval = std::max<std::int64_t>(1, parseCount(key, value));
    else if (key == "machServer") machServer = value;
    else if (key == "logLimit") logLimit = parseCount(key, value);
    else if (key == "stallTimeout") stallTimeout = parseCount(key, value);
    else throw std::invalid_argument("There is no setting \"" + key + "\"");
}

// `applicationFolders` is written as a list here, not as the colon-joined text that `get` returns.
void encodeJson(fundix::Encoder& e, const HostSettings& s) {
    e.encode("serverURL", s.serverURL);
    e.encode("caFile", s.caFile);
    e.encode("diffToolPath", s.diffToolPath);
    e.encode("sketchtoolLibPath", s.sketchtoolLibPath);
    e.encode("applicationFolders", s.applicationFolders);
    e.encode("autoUpdateModified", s.autoUpdateModified);
    e.encode("autoDeleteRemoved", s.autoDeleteRemoved);
    e.encode("cacheLimit", s.cacheLimit);
    e.encode("fetchInterval", s.fetchInterval);
    e.encode("machServer", s.machServer);
    e.encode("logLimit", s.logLimit);
    e.encode("stallTimeout", s.stallTimeout);
}

// A key absent from the JSON keeps the value a new `HostSettings` starts with, so settings stored
// before a key existed still load.
HostSettings decodeJson(const fundix::Decoder& d, fundix::Tag<HostSettings>) {
    HostSettings s;
    s.serverURL = d.decodeIfPresent<std::string>("serverURL").value_or(s.serverURL);
    s.caFile = d.decodeIfPresent<std::string>("caFile").value_or(s.caFile);
    s.diffToolPath = d.decodeIfPresent<std::string>("diffToolPath").value_or(s.diffToolPath);
    s.sketchtoolLibPath = d.decodeIfPresent<std::string>("sketchtoolLibPath").value_or(s.sketchtoolLibPath);
    s.applicationFolders = d.decodeIfPresent<std::vector<std::string>>("applicationFolders").value_or(s.applicationFolders);
    s.autoUpdateModified = d.decodeIfPresent<bool>("autoUpdateModified").value_or(s.autoUpdateModified);
    s.autoDeleteRemoved = d.decodeIfPresent<bool>("autoDeleteRemoved").value_or(s.autoDeleteRemoved);
    s.cacheLimit = d.decodeIfPresent<std::int64_t>("cacheLimit").value_or(s.cacheLimit);
    // Raised to 1 as in `set`, but a negative number is raised too instead of being refused.
    s.fetchInterval = std::max<std::int64_t>(1, d.decodeIfPresent<std::int64_t>("fetchInterval").value_or(s.fetchInterval));
    s.machServer = d.decodeIfPresent<std::string>("machServer").value_or(s.machServer);
    // Written by a version that stored the clients' name for every home: the home's own port.
    if (s.machServer == HostSettings::defaultMachServer()) s.machServer.clear();
    // A negative stored limit becomes 0 here, where `set` would throw.
    s.logLimit = std::max<std::int64_t>(0, d.decodeIfPresent<std::int64_t>("logLimit").value_or(s.logLimit));
    s.stallTimeout = std::max<std::int64_t>(0, d.decodeIfPresent<std::int64_t>("stallTimeout").value_or(s.stallTimeout));
    return s;
}

}  // namespace tesselhost
