/*
 * Splits, joins, compares and hashes paths purely as text, without touching the file system.
 * Equality, ordering and hashing go through the shared text helpers rather than raw bytes.
 */
#include "fundix/FilePath.h"

#include "fundix/Text.h"

namespace fundix {

std::vector<std::string> FilePath::components() const {
    std::vector<std::string> out;
    std::size_t i = 0;
    // Empty pieces are skipped, so "/a//b/" gives "a" and "b", and a leading slash leaves no trace
    // in the result.
    while (i <= rawValue.size()) {
        std::size_t slash = rawValue.find('/', i);
        if (slash == std::string::npos) slash = rawValue.size();
        if (slash > i) out.push_back(rawValue.substr(i, slash - i));
        i = slash + 1;
    }
    return out;
}

std::string FilePath::lastComponent() const {
    std::size_t slash = rawValue.rfind('/');
    return slash == std::string::npos ? rawValue : rawValue.substr(slash + 1);
}

// "a/b" gives "a", "/a" gives "/", and a lone "a" gives the empty path.
FilePath FilePath::deletingLastComponent() const {
    std::size_t slash = rawValue.rfind('/');
    if (slash == std::string::npos) return FilePath();
    if (slash == 0) return FilePath("/");
    return FilePath(rawValue.substr(0, slash));
}

std::string FilePath::pathExtension() const {
    std::string last = lastComponent();
    std::size_t dot = last.rfind('.');
    // A dot in first place marks a hidden file, not an extension: ".profile" has none, while
    // "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

FilePath FilePath::appending(const FilePath& other) const { return appending(std::string_view(other.rawValue)); }

FilePath FilePath::appending(std::string_view component) const {
    return FilePath(appendingPathComponent(rawValue, component));
}

FilePath FilePath::appendingPathExtension(std::string_view ext) const {
    if (ext.empty()) return *this;
    return FilePath(rawValue + "." + std::string(ext));
}

// Compares whole components, so "a/bc" is not inside "a/b". A path counts as inside itself, and an
// empty folder contains every path.
bool FilePath::isRelative(const FilePath& folder) const {
    auto mine = components();
    auto theirs = folder.components();
    if (theirs.size() > mine.size()) return false;
    for (std::size_t k = 0; k < theirs.size(); ++k)
        if (!textEquals(mine[k], theirs[k])) return false;
    return true;
}

// Normalising to NFC first gives composed and decomposed spellings of a name the same SHA.
SHA FilePath::sha() const { return SHA::hashing(nfc(rawValue)); }

bool operator==(const FilePath& a, const FilePath& b) { return textEquals(a.rawValue, b.rawValue); }
std::strong_ordering operator<=>(const FilePath& a, const FilePath& b) { return textCompare(a.rawValue, b.rawValue); }

void encodeJson(Encoder& e, const FilePath& value) { e.encode(value.rawValue); }
FilePath decodeJson(const Decoder& d, Tag<FilePath>) { return FilePath(d.decode<std::string>()); }

// The key is built from path_, because the parameter has been moved from; path_ must therefore be
// initialised before key_. The original spelling is kept and is what gets encoded.
CaseInsensitivePath::CaseInsensitivePath(FilePath path) : path_(std::move(path)), key_(nfc(lowercased(path_.rawValue))) {}

void encodeJson(Encoder& e, const CaseInsensitivePath& value) { e.encode(value.path()); }
CaseInsensitivePath decodeJson(const Decoder& d, Tag<CaseInsensitivePath>) {
    return CaseInsensitivePath(d.decode<FilePath>());
}

}  // namespace fundix

// Equal paths must hash alike, so this has to change together with operator==.
std::size_t std::hash<fundix::FilePath>::operator()(const fundix::FilePath& path) const {
    return fundix::textHash(path.rawValue);
}
