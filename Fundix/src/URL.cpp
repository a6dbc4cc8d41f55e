/*
 * Parses, builds, edits and compares URLs, and answers a few questions about the files they point
 * to. A URL keeps its parts percent-encoded; parse and the builders encode on the way in, and the
 * readers decode on the way out. The full text is derived from the parts by rebuild, so code that
 * changes a part works on a new or copied URL and calls rebuild before handing it back. File
 * queries go through path(), which gives the decoded path that the system calls expect.
 * Containment in a folder is decided on standardized components, not on the text.
 */
#include "fundix/URL.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "fundix/PlatformError.h"
#include "fundix/Text.h"

namespace fundix {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
// The view built from the literal leaves out its terminating NUL, so a zero byte is not taken for
// a delimiter.
bool isSubDelim(unsigned char c) { return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos; }
// "/", "?", "#" and "%" are left out on purpose: they separate parts or start an escape. Callers
// that may keep "/" or "?" add them in their own predicate.
bool isPathChar(unsigned char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr const char* urlHexDigits = "0123456789ABCDEF";
// Takes an unsigned byte so that the shift of a byte above 0x7F gives an index from 0 to 15. For
// 0xE9 the digits are 14 and 9, giving "%E9".
void escape(std::string& out, unsigned char c) {
    out += '%';
    out += urlHexDigits[c >> 4];
    out += urlHexDigits[c & 0xF];
}

// Re-encodes text that may already hold escapes: valid escapes stay (with upper-case digits), every
// byte that `allowed` refuses is escaped, a stray "%" becomes "%25".
template <class Allowed>
std::string canonicalEncoding(std::string_view text, Allowed allowed) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // The bound makes sure both digits exist. "%2f" becomes "%2F" and is not decoded, so an
        // escaped slash never turns into a separator; "100%" becomes "100%25".
        if (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            out += '%';
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
            i += 2;
        } else if (c != '%' && allowed(c)) {
            out += static_cast<char>(c);
        } else {
            escape(out, c);
        }
    }
    return out;
}

// Encodes raw text (no escapes in it) for one place of a URL.
template <class Allowed>
std::string encodeRaw(std::string_view text, Allowed allowed) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // "%" is escaped even if the predicate would allow it, since raw text has no escapes:
        // "50%41" becomes "50%2541" and decodes back to "50%41".
        if (c != '%' && allowed(c))
            out += ch;
        else
            escape(out, c);
    }
    return out;
}

// Escapes "/" too, so one component stays one component.
std::string encodeComponent(std::string_view component) {
    return encodeRaw(component, [](unsigned char c) { return isPathChar(c); });
}

// Falls back to the encoded text when it can't be decoded, so the readers return something instead
// of failing.
std::string decodeOrKeep(std::string_view text) {
    auto decoded = removingPercentEncoding(text);
    return decoded ? *decoded : std::string(text);
}

// The encoded components of an encoded path, empty ones dropped.
std::vector<std::string_view> encodedComponents(std::string_view path) {
    // The views point into the caller's buffer, so the string behind path must outlive the result
    // and stay unchanged. "/a//b/" gives "a" and "b".
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > i) out.push_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return out;
}

bool hasControlOrSpace(std::string_view text) {
    for (char ch : text) {
        // Without the unsigned conversion, bytes above 0x7F could be negative where char is
        // signed, and non-ASCII text would be refused as control characters.
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return true;
    }
    return false;
}

PlatformError pathError(int code, const std::string& path) {
    Json info = Json::object();
    info[std::string(PlatformError::localizedDescriptionKey)] = std::string(std::strerror(code)) + ": " + path;
    info["NSFilePath"] = path;
    return PlatformError("NSPOSIXErrorDomain", code, std::move(info));
}

}  // namespace

std::string PathEscapesFolderError::description() const {
    std::string text = "The path \"" + path_ + "\" is refused: " + reason_;
    if (!folder_.empty()) text += " (folder \"" + folder_ + "\")";
    return text;
}

std::vector<std::string> containedPathComponents(std::string_view relativePath) {
    // Throws with an empty folder, because the folder isn't known here; inFolder catches the error
    // and throws it again with its base path. The return type only lets the checks be written as
    // return statements.
    auto refuse = [&](const char* reason) -> std::vector<std::string> {
        throw PathEscapesFolderError(std::string(relativePath), {}, reason);
    };
    if (relativePath.empty()) return refuse("it is empty");
    // C path functions stop at a NUL, so the path used on disk would be shorter than the one
    // checked here.
    if (relativePath.find('\0') != std::string_view::npos) return refuse("it holds a NUL character");
    if (relativePath.front() == '/') return refuse("it is an absolute path");
    std::vector<std::string> out;
    for (std::string_view c : encodedComponents(relativePath)) {
        if (c == "..") return refuse("it holds a \"..\" component");
        // "." is dropped, so "a/./b" gives "a" and "b", while "." or "./" leaves nothing and is
        // refused below.
        if (c != ".") out.emplace_back(c);
    }
    if (out.empty()) return refuse("it names no item inside the folder");
    return out;
}

// ---------------------------------------------------------------------------------------------------

std::optional<URL> URL::parse(std::string_view text) {
    // A scheme is required, so relative references give nullopt. It must start with a letter and
    // is stored in lower case.
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme(text.substr(0, colon));
    for (std::size_t k = 0; k < scheme.size(); ++k) {
        auto c = static_cast<unsigned char>(scheme[k]);
        bool ok = std::isalpha(c) || (k > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return std::nullopt;
        scheme[k] = static_cast<char>(std::tolower(c));
    }
    URL url;
    url.scheme_ = scheme;
    std::string_view rest = text.substr(colon + 1);

    // The fragment is cut off before the query is looked for, because a fragment may hold a "?".
    // In "x:/a#b?c" the fragment is "b?c" and there is no query.
    std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment_ = canonicalEncoding(rest.substr(hash + 1), [](unsigned char c) { return isPathChar(c) || c == '/' || c == '?'; });
        rest = rest.substr(0, hash);
    }
    std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query_ = canonicalEncoding(rest.substr(question + 1), [](unsigned char c) { return isPathChar(c) || c == '/' || c == '?'; });
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        url.hasAuthority_ = true;
        rest = rest.substr(2);
        std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The last "@" ends the user part, so "a@b@host" has the user "a@b" and the host "host".
        std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            url.user_ = std::string(authority.substr(0, at));
            authority = authority.substr(at + 1);
        }
        std::string_view host = authority;
        std::string_view port;
        // A bracketed host holds colons of its own, so the port is looked for only after "]".
        // "[::1]:8080" gives host "::1" and port "8080"; the brackets are not stored, and rebuild
        // puts them back.
        if (!authority.empty() && authority.front() == '[') {
            std::size_t close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(1, close - 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return std::nullopt;
                port = after.substr(1);
            }
        } else {
            std::size_t portColon = authority.rfind(':');
            if (portColon != std::string_view::npos) {
                host = authority.substr(0, portColon);
                port = authority.substr(portColon + 1);
            }
        }
        if (hasControlOrSpace(host) || (url.user_ && hasControlOrSpace(*url.user_))) return std::nullopt;
        url.host_ = lowercased(host);
        // An empty port, as in "host:", is accepted and treated as no port.
        if (!port.empty()) {
            int value = 0;
            for (char c : port) {
                if (c < '0' || c > '9') return std::nullopt;
                value = value * 10 + (c - '0');
                // Checked after each digit, so value can't overflow however long the text is:
                // "99999" is refused at its fifth digit.
                if (value > 65535) return std::nullopt;
            }
            url.port_ = value;
        }
    }
    if ((scheme == "http" || scheme == "https") && (!url.hasAuthority_ || url.host_.empty())) return std::nullopt;
    if (scheme == "file") {
        if (!url.hasAuthority_ && (rest.empty() || rest.front() != '/')) return std::nullopt;
        url.hasAuthority_ = true;
        if (url.host_ == "localhost") url.host_.clear();
    }
    if ((scheme == "http" && url.port_ == 80) || (scheme == "https" && url.port_ == 443)) url.port_.reset();
    url.path_ = canonicalEncoding(rest, [](unsigned char c) { return isPathChar(c) || c == '/'; });
    if (url.hasAuthority_ && url.path_.empty() && scheme != "file" && !url.query_ && !url.fragment_) url.path_ = "/";
    if (scheme == "file" && url.path_.empty()) url.path_ = "/";
    url.rebuild();
    return url;
}

URL URL::fileURL(std::string_view path, bool isDirectory) {
    std::string absolute;
    if (!path.empty() && path.front() == '/') {
        absolute = std::string(path);
    } else {
        // A relative path is resolved against the working directory at the time of the call, or
        // against "/" if that can't be read.
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        absolute = fundix::appendingPathComponent(ec ? std::string("/") : cwd.string(), path);
    }
    URL url;
    url.scheme_ = "file";
    url.hasAuthority_ = true;
    url.path_ = encodeRaw(absolute, [](unsigned char c) { return isPathChar(c) || c == '/'; });
    if (isDirectory && url.path_.back() != '/') url.path_ += '/';
    url.rebuild();
    return url;
}

URL URL::inFolder(const URL& base, std::string_view relativePath, bool isDirectory) {
    std::vector<std::string> components;
    try {
        components = containedPathComponents(relativePath);
    } catch (const PathEscapesFolderError& e) {
        throw PathEscapesFolderError(e.path(), base.path(), e.reason());
    }
    URL url = base;
    std::string path = url.path_;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Components are raw text, so "%2e%2e" is written as "%252e%252e" and remains a plain name
    // instead of decoding to "..".
    for (const std::string& c : components) {
        if (path.empty() || path.back() != '/') path += '/';
        path += encodeComponent(c);
    }
    // The component list is never empty and no encoded component holds a "/", so this can't double
    // the slash.
    if (isDirectory) path += '/';
    url.path_ = std::move(path);
    url.query_.reset();
    url.fragment_.reset();
    url.rebuild();
    // Checks the finished URL once more in standardized form, after the base and the components
    // have been joined.
    if (!url.relativePath(base)) throw PathEscapesFolderError(std::string(relativePath), base.path(), "it leaves the folder");
    return url;
}

URL URL::make(std::string_view path, bool isDirectory, const std::optional<URL>& base) {
    // With a base, an absolute path is refused by inFolder; without one, fileURL accepts it.
    return base ? inFolder(*base, path, isDirectory) : fileURL(path, isDirectory);
}

void URL::rebuild() {
    // Must run after each change to a part, or the text goes stale. A query or fragment that is
    // present but empty still writes its "?" or "#", so it differs from an absent one.
    text_ = scheme_ + ":";
    if (hasAuthority_) {
        text_ += "//";
        if (user_) text_ += *user_ + "@";
        text_ += host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
        if (port_) text_ += ":" + std::to_string(*port_);
    }
    text_ += path_;
    if (query_) text_ += "?" + *query_;
    if (fragment_) text_ += "#" + *fragment_;
}

std::string URL::path() const {
    std::string_view p = path_;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return decodeOrKeep(p);
}

std::vector<std::string> URL::pathComponents() const {
    std::vector<std::string> out;
    if (!path_.empty() && path_.front() == '/') out.emplace_back("/");
    // Splits before decoding, so "a%2Fb" is one component, "a/b". A leading slash is reported as a
    // first component "/".
    for (std::string_view c : encodedComponents(path_)) out.push_back(decodeOrKeep(c));
    return out;
}

std::vector<std::string> URL::standardizedComponents() const {
    std::vector<std::string> out;
    for (std::string_view encoded : encodedComponents(path_)) {
        // Decoded before the dot checks, so "%2e%2e" counts as "..". The work is on text alone and
        // follows no symbolic links; a ".." at the top is dropped.
        std::string c = decodeOrKeep(encoded);
        if (c == ".") continue;
        if (c == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::string URL::lastPathComponent() const {
    auto components = pathComponents();
    return components.empty() ? std::string() : components.back();
}

std::string URL::pathExtension() const { return fundix::pathExtension(lastPathComponent()); }

URL URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
    URL url = *this;
    std::string path = path_;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The component is raw text and may hold several parts, such as "a/b". Unlike inFolder, this
    // keeps ".." as it is, and the query and fragment stay.
    for (std::string_view c : encodedComponents(component)) {
        if (path.empty() || path.back() != '/') path += '/';
        path += encodeComponent(c);
    }
    if (isDirectory && (path.empty() || path.back() != '/')) path += '/';
    url.path_ = std::move(path);
    url.rebuild();
    return url;
}

URL URL::appending(const FilePath& path, bool isDirectory) const { return appendingPathComponent(path.rawValue, isDirectory); }

URL URL::deletingLastPathComponent() const {
    auto components = encodedComponents(path_);
    URL url = *this;
    std::string path = "/";
    // Copies the components still encoded, each followed by a slash: "/a/b/c" gives "/a/b/", and
    // both "/a" and "/" give "/".
    for (std::size_t k = 0; k + 1 < components.size(); ++k) {
        path.append(components[k]);
        path += '/';
    }
    url.path_ = std::move(path);
    url.query_.reset();
    url.fragment_.reset();
    url.rebuild();
    return url;
}

URL URL::parent() const { return deletingLastPathComponent(); }

std::optional<std::string> URL::relativePath(const URL& base) const {
    // User, query and fragment don't take part in the comparison.
    if (scheme_ != base.scheme_ || host_ != base.host_ || port_ != base.port_) return std::nullopt;
    auto mine = standardizedComponents();
    auto theirs = base.standardizedComponents();
    if (theirs.size() > mine.size()) return std::nullopt;
    // Whole components are compared, so "/ab" is not inside "/a". For "/a/b/c" and base "/a" the
    // result is "b/c"; for equal paths it is an empty string, which is not the same as nullopt.
    for (std::size_t k = 0; k < theirs.size(); ++k)
        if (!textEquals(mine[k], theirs[k])) return std::nullopt;
    std::string out;
    for (std::size_t k = theirs.size(); k < mine.size(); ++k) {
        if (!out.empty()) out += '/';
        out += mine[k];
    }
    return out;
}

std::vector<QueryItem> URL::queryItems() const {
    std::vector<QueryItem> out;
    if (!query_) return out;
    std::string_view q = *query_;
    std::size_t i = 0;
    // The last item sets i to size + 1, which ends the loop. "a=1&&b&c=" gives "a" with "1", "b"
    // without a value and "c" with an empty value; only the first "=" splits.
    while (i <= q.size()) {
        std::size_t amp = q.find('&', i);
        if (amp == std::string_view::npos) amp = q.size();
        std::string_view item = q.substr(i, amp - i);
        if (!item.empty()) {
            std::size_t eq = item.find('=');
            if (eq == std::string_view::npos)
                out.push_back({decodeOrKeep(item), std::nullopt});
            else
                out.push_back({decodeOrKeep(item.substr(0, eq)), decodeOrKeep(item.substr(eq + 1))});
        }
        i = amp + 1;
    }
    return out;
}

URL URL::withQueryItems(const std::vector<QueryItem>& items) const {
    // "&", "=", "+" and "#" are missing from the list, so they are escaped and can't be read as
    // separators: the value "1&2" is written as "1%262".
    auto allowed = [](unsigned char c) {
        return isUnreserved(c) || std::string_view("!$'()*,;:@/?").find(static_cast<char>(c)) != std::string_view::npos;
    };
    URL url = *this;
    if (items.empty()) {
        url.query_.reset();
    } else {
        std::string q;
        for (const QueryItem& item : items) {
            if (!q.empty()) q += '&';
            q += encodeRaw(item.name, allowed);
            if (item.value) q += "=" + encodeRaw(*item.value, allowed);
        }
        url.query_ = std::move(q);
    }
    url.rebuild();
    return url;
}

URL URL::withFragment(std::optional<std::string> fragment) const {
    URL url = *this;
    if (fragment)
        url.fragment_ = encodeRaw(*fragment, [](unsigned char c) { return isPathChar(c) || c == '/' || c == '?'; });
    else
        url.fragment_.reset();
    url.rebuild();
    return url;
}

bool URL::hasAtomicSaveArtifactSuffix() const {
    std::string name = lastPathComponent();
    if (name.size() > 1 && name.back() == '~') return true;
    std::size_t sb = name.rfind(".sb-");
    if (sb == std::string::npos) return false;
    // Looks for hex digits, one dash, then letters or digits: "a.txt.sb-1a2b3c4d-AbCdEf" matches.
    // Both parts must be non-empty, and a second dash fails the last check.
    std::string_view tail = std::string_view(name).substr(sb + 4);
    std::size_t dash = tail.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == tail.size()) return false;
    for (std::size_t k = 0; k < dash; ++k)
        if (!isHex(tail[k])) return false;
    for (std::size_t k = dash + 1; k < tail.size(); ++k)
        if (!std::isalnum(static_cast<unsigned char>(tail[k]))) return false;
    return true;
}

bool URL::isNonEmptyFile() const {
    struct stat st {};
    // Follows symbolic links, and a failed stat counts as false, where fileSize and modified
    // throw.
    return ::stat(path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::int64_t URL::fileSize() const {
    struct stat st {};
    // Held in a local so that errno is read right after the failed stat, with no string work in
    // between that could change it.
    std::string p = path();
    if (::stat(p.c_str(), &st) != 0) throw pathError(errno, p);
    return static_cast<std::int64_t>(st.st_size);
}

Date URL::modified() const {
    struct stat st {};
    std::string p = path();
    if (::stat(p.c_str(), &st) != 0) throw pathError(errno, p);
    return Date::fromUnixTime(static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
}

void URL::createIfNeeded() const {
    std::string p = path();
    std::error_code ec;
    // Creates missing parents too and reports no error for a directory that already exists, so
    // repeated calls are fine.
    std::filesystem::create_directories(p, ec);
    if (ec) throw pathError(ec.value(), p);
    if (!std::filesystem::is_directory(p, ec)) throw pathError(ENOTDIR, p);
}

FileExistence fileExists(const URL& url) {
    struct stat st {};
    // Any stat failure counts as none, including a symbolic link whose target is gone.
    if (::stat(url.path().c_str(), &st) != 0) return FileExistence::none;
    return S_ISREG(st.st_mode) ? FileExistence::file : FileExistence::other;
}

void encodeJson(Encoder& e, const URL& url) { e.encode(url.absoluteString()); }

URL decodeJson(const Decoder& d, Tag<URL>) {
    auto text = d.decode<std::string>();
    auto url = URL::parse(text);
    // The dereference below relies on this call not returning.
    if (!url) d.throwDataCorrupted("Invalid URL string");
    return *url;
}

}  // namespace fundix
