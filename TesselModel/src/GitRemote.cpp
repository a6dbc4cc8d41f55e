#include "tesselmodel/GitRemote.h"

#include <cctype>

#include <fundix/URL.h>

namespace tessel {
namespace {

// The scheme as written (letters, digits, "+", "-", "." after a first letter, then ":"), or none.
std::optional<std::string> schemeOf(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::string(text.substr(0, colon));
}

}  // namespace

std::string GitRemote::hostname() const {
    std::vector<std::string> components;
    if (auto parsed = fundix::URL::parse(url)) {
        if (!parsed->host().empty()) return parsed->host();
        components = parsed->pathComponents();
    } else {
        // Without a scheme the whole text is a relative path.
        std::size_t start = 0;
        while (start <= url.size()) {
            auto slash = url.find('/', start);
            auto piece = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (!piece.empty()) components.push_back(piece);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        if (!url.empty() && url[0] == '/') components.insert(components.begin(), "/");
    }
    if (components.empty()) return "<unspecified>";
    std::string first = components.front();
    if (auto at = first.rfind('@'); at != std::string::npos) first = first.substr(at + 1);
    if (auto colon = first.find(':'); colon != std::string::npos) first = first.substr(0, colon);
    return first;
}

std::int64_t GitRemote::port() const {
    auto scheme = schemeOf(url);
    // "user@host:path" has no scheme: the text before ":" holds an "@".
    if (!scheme || scheme->find('@') != std::string::npos) return 22;
    if (*scheme == "ssh") return 22;
    if (*scheme == "http") return 80;
    if (*scheme == "https") return 443;
    return 9418;
}

std::string GitRemote::gitConfigEntry() const { return "remote." + name + ".url=" + url; }

}  // namespace tessel
