/*
 * Models branch and tag names and the lines that pair them with a revision. RefName splits a full
 * ref into a kind and a short name, and RemoteRefItem adds a revision plus force and escape flags
 * and derives the local ref names and lock path from them. isValidRefShortName() is the shared
 * gate for parsing, decoding and building lock paths. The JSON functions and the RepoBranch hash
 * sit alongside.
 */
#include "tesselmodel/RefName.h"

#include "CodingSupport.h"

#include <fundix/Text.h>

namespace tessel {
namespace {

constexpr std::string_view kHeads = "refs/heads/", kTags = "refs/tags/";

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// '%' is in the set so that escaped names stay distinct from names that already contain an escape:
// "a%b" becomes "a%25b", while a literal "a%25b" becomes "a%2525b".
const fundix::CharacterSet& escapedCharacters() {
    static const fundix::CharacterSet set =
        fundix::CharacterSet::illegalCharacters().united(fundix::CharacterSet::characters("%"));
    return set;
}

}  // namespace

// Checks the whole name for ".." and control bytes, then each part between slashes. "feature/x"
// passes; "a//b" and "a/" fail on an empty part, "a/.b" on the leading dot and "x.lock" on its
// suffix, which would collide with the names of lock files.
bool isValidRefShortName(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    // Reading bytes as unsigned keeps UTF-8 bytes from 0x80 up from turning negative and being
    // taken for control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    std::size_t start = 0;
    while (true) {
        auto slash = name.find('/', start);
        auto component = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (component.empty() || component.front() == '.' || endsWith(component, ".lock")) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string InvalidRefNameError::description() const { return "Invalid ref name \"" + name_ + "\""; }

// Accepts branches and tags and returns nothing for other refs, such as
// "refs/remotes/origin/main", or for an invalid short name. remoteName() is the inverse.
std::optional<RefName> RefName::parse(std::string_view fullRef) {
    for (auto [prefix, kind] : {std::pair{kHeads, Name::branch}, std::pair{kTags, Name::tag}}) {
        if (fullRef.substr(0, prefix.size()) != prefix) continue;
        auto rest = fullRef.substr(prefix.size());
        if (!isValidRefShortName(rest)) return std::nullopt;
        return RefName(kind, std::string(rest));
    }
    return std::nullopt;
}

std::string RefName::remoteName() const { return std::string(kind_ == Name::branch ? kHeads : kTags) + shortName_; }

void encodeJson(fundix::Encoder& e, RefName::Name name) { e.encode(fundix::stringValue(name)); }

RefName::Name decodeJson(const fundix::Decoder& d, fundix::Tag<RefName::Name>) {
    return detail::decodeCase<RefName::Name>(d, "RefName.Name");
}

// The "name" key holds the kind, and the short name goes under "value".
void encodeJson(fundix::Encoder& e, const RefName& name) {
    detail::beginObject(e, 2);
    e.encode("name", name.kind());
    e.encode("value", name.shortName());
}

RefName decodeJson(const fundix::Decoder& d, fundix::Tag<RefName>) {
    auto kind = d.decode<RefName::Name>("name");
    auto value = d.decode<std::string>("value");
    // Stored data passes the same check as parsed refs, and the error is raised on the nested
    // "value" key so that it points at the bad field.
    if (!isValidRefShortName(value)) d.nested("value").throwDataCorrupted("Invalid ref name");
    return kind == RefName::Name::branch ? RefName::branch(std::move(value)) : RefName::tag(std::move(value));
}

std::string escapedRefShortName(std::string_view shortName) {
    if (auto escaped = fundix::addingPercentEncodingForCharactersIn(shortName, escapedCharacters())) return *escaped;
    return std::string(shortName);
}

// A push item is never escaped, so its local names use the short name as it is.
RemoteRefItem RemoteRefItem::push(std::optional<fundix::SHA> revision, RefName name, bool force) {
    return RemoteRefItem(std::move(revision), std::move(name), force, false);
}

RemoteRefItem RemoteRefItem::fetch(std::optional<fundix::SHA> revision, RefName name, bool force, bool escape) {
    return RemoteRefItem(std::move(revision), std::move(name), force, escape);
}

// Returns a changed copy; a flag left empty keeps its current value, and revision and name carry
// over.
RemoteRefItem RemoteRefItem::with(std::optional<bool> force, std::optional<bool> escape) const {
    return RemoteRefItem(revision_, name_, force.value_or(force_), escape.value_or(escaped_));
}

// Reads a "revision, tab, full ref" line. In "abc\trefs/heads/main" the tab is at index 3, so the
// revision is "abc" and the ref starts at index 4. The result has both flags off; with() can set
// them.
std::optional<RemoteRefItem> RemoteRefItem::parse(std::string_view line) {
    std::string trimmed = fundix::trimmed(line);
    auto tab = trimmed.find('\t');
    if (tab == std::string::npos || tab == 0 || tab + 1 >= trimmed.size()) return std::nullopt;
    auto name = RefName::parse(std::string_view(trimmed).substr(tab + 1));
    if (!name) return std::nullopt;
    return fetch(fundix::SHA(trimmed.substr(0, tab)), std::move(*name), false, false);
}

std::string RemoteRefItem::localShortName() const {
    return escaped_ ? escapedRefShortName(name_.shortName()) : name_.shortName();
}

std::string RemoteRefItem::localName() const {
    return std::string(name_.kind() == RefName::Name::branch ? kHeads : kTags) + localShortName();
}

// Branches move under the remote's own namespace, so "main" from "origin" becomes
// "refs/remotes/origin/main". Tags have no such namespace and ignore the remote.
std::string RemoteRefItem::localName(std::string_view remote) const {
    if (name_.kind() == RefName::Name::tag) return std::string(kTags) + localShortName();
    return "refs/remotes/" + std::string(remote) + "/" + localShortName();
}

std::optional<std::string> RemoteRefItem::branchName() const {
    if (name_.kind() != RefName::Name::branch) return std::nullopt;
    return localShortName();
}

// The names become part of a file path, so they are checked first, in the escaped form that the
// path will use. The remote is checked for branches alone because a tag's path doesn't contain it.
// Branch "main" of "origin" gives ".git/refs/remotes/origin/main.lock" inside the folder.
fundix::URL RemoteRefItem::lockURL(std::string_view remote, const fundix::URL& folder) const {
    if (!isValidRefShortName(localShortName())) throw InvalidRefNameError(localShortName());
    if (name_.kind() == RefName::Name::branch && !isValidRefShortName(remote)) throw InvalidRefNameError(std::string(remote));
    return folder.appendingPathComponent(".git/" + localName(remote) + ".lock");
}

void encodeJson(fundix::Encoder& e, const RemoteRefItem& item) {
    detail::beginObject(e, 4);
    e.encodeIfPresent("revision", item.revision());
    e.encode("name", item.name());
    e.encode("force", item.force());
    e.encode("escaped", item.escaped());
}

RemoteRefItem decodeJson(const fundix::Decoder& d, fundix::Tag<RemoteRefItem>) {
    auto revision = d.decodeIfPresent<fundix::SHA>("revision");
    auto name = d.decode<RefName>("name");
    auto force = d.decode<bool>("force");
    return RemoteRefItem(std::move(revision), std::move(name), force, d.decode<bool>("escaped"));
}

void encodeJson(fundix::Encoder& e, const RepoBranch& branch) {
    detail::beginObject(e, 2);
    e.encode("name", branch.name);
    e.encode("commit", branch.commit);
}

RepoBranch decodeJson(const fundix::Decoder& d, fundix::Tag<RepoBranch>) {
    auto name = d.decode<std::string>("name");
    // The third member is neither encoded nor hashed, so it comes back empty after a round trip.
    return RepoBranch{std::move(name), d.decode<Commit>("commit"), std::nullopt};
}

}  // namespace tessel

std::size_t std::hash<tessel::RepoBranch>::operator()(const tessel::RepoBranch& b) const {
    std::size_t h = std::hash<std::string>{}(b.name);
    // Mixing shifted copies of the first hash into the second makes the result depend on which
    // value came first.
    return h ^ (std::hash<tessel::Commit>{}(b.commit) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}
