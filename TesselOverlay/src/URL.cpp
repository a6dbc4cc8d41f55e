/*
 * Checks URL strings, builds file URLs from paths and gets paths back out of them. A URL keeps its
 * text as given and is parsed anew for each question. Text enters through make, which validates
 * it, or through fileURL, which escapes it, so the reading methods rely on well-formed percent
 * escapes. JSON decoding goes through make as well.
 */
#include "tesseloverlay/URL.h"

#include <algorithm>
#include <cctype>

namespace tesseloverlay {

namespace {

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(unsigned char c) { return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos; }
bool isGenDelim(unsigned char c) { return std::string_view(":/?#[]@").find(static_cast<char>(c)) != std::string_view::npos; }
bool isHex(unsigned char c) { return std::isxdigit(c) != 0; }
int hexValue(unsigned char c) { return std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10); }

std::string lowercase(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::optional<URL> URL::make(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Both digits have to lie inside the text: for "%4" at index 0, 0 + 2 reaches the size
            // of 2 and the text is refused, while "%41" passes.
            if (i + 2 >= text.size() || !isHex(static_cast<unsigned char>(text[i + 1])) || !isHex(static_cast<unsigned char>(text[i + 2])))
                return std::nullopt;
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelim(c) && !isGenDelim(c)) return std::nullopt;
    }
    // A scheme, when there is one, starts with a letter and holds letters, digits, "+", "-", ".".
    auto colon = text.find(':');
    auto firstDelimiter = text.find_first_of("/?#");
    // A colon after the first "/", "?" or "#" is ordinary text, so "a/b:c" is accepted as relative
    // while "1a:b" is refused. With no delimiter, firstDelimiter is npos, which is larger than any
    // position.
    if (colon != std::string_view::npos && colon < firstDelimiter) {
        if (colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
        for (char c : text.substr(0, colon))
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return URL(std::string(text));
}

std::optional<URL> URL::fileURL(std::string_view absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/') return std::nullopt;
    if (absolutePath.find('\0') != std::string_view::npos) return std::nullopt;
    static const char* hex = "0123456789ABCDEF";
    std::string text = "file://";
    text.reserve(text.size() + absolutePath.size());
    for (char ch : absolutePath) {
        auto c = static_cast<unsigned char>(ch);
        // "?", "#" and "%" have to be escaped, since path() would otherwise cut the text there or
        // read an escape that isn't one. ";" is escaped too, although it is a sub-delimiter.
        if (isUnreserved(c) || c == '/' || (isSubDelim(c) && c != ';') || c == ':' || c == '@') {
            text += ch;
        } else {
            text += '%';
            // High half first, then low: a space is 0x20 and gives "2" and "0".
            text += hex[c >> 4];
            text += hex[c & 0xF];
        }
    }
    return URL(std::move(text));
}

bool URL::isFileURL() const { return text_.size() >= 5 && lowercase(std::string_view(text_).substr(0, 5)) == "file:"; }

std::optional<std::string> URL::path() const {
    if (!isFileURL()) return std::nullopt;
    std::string_view rest = std::string_view(text_).substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        auto authority = lowercase(rest.substr(0, slash));
        if (!authority.empty() && authority != "localhost") return std::nullopt;
        rest.remove_prefix(slash);
    }
    // The query and fragment are cut before decoding, so an escaped "?" or "#" stays part of the
    // file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string out;
    out.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            // Reading two characters ahead stays in range because every "%" in a URL is followed
            // by two hex digits.
            char c = static_cast<char>(hexValue(static_cast<unsigned char>(rest[i + 1])) * 16 +
                                       hexValue(static_cast<unsigned char>(rest[i + 2])));
            // A decoded NUL would end the path early for C functions, so such a URL has no path.
            if (c == '\0') return std::nullopt;
            out += c;
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

std::string URL::pathExtension() const {
    std::string p;
    if (auto filePath = path()) {
        p = *filePath;
    } else {
        // Without a file path the raw text is used, so escapes in the extension stay undecoded
        // here.
        std::string_view v(text_);
        p = std::string(v.substr(0, v.find_first_of("?#")));
    }
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" and "name." both give "",
    // while "b.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot + 1);
}

Json encodeJson(const URL& url) { return url.absoluteString(); }

URL decodeJson(const Decoder& d, Tag<URL>) {
    auto text = d.decode<std::string>();
    auto url = URL::make(text);
    // Has to come before the dereference below, as url is empty when the text was refused.
    if (!url) d.failCorrupted("Invalid URL string.");
    return *url;
}

}  // namespace tesseloverlay
