/*
 * Describes one file change in a commit as added, modified, renamed or removed, and turns lists of
 * changes into git trailers. The change is a variant, and most methods visit it to pick an answer
 * for each kind. For trailers, the items are sorted by kind, those without a trailer value are
 * dropped, and each one left is written as a percent-encoded key and value on its own line. Paths
 * are quoted before that encoding, and unescapedTrailerPath undoes the quoting of a captured path.
 */
#include "tesselmodel/CommitItem.h"

#include <algorithm>

#include <fundix/Text.h>

#include "CodingSupport.h"
#include <fundix/Overload.h>

namespace tessel {
namespace {

// Serves both directions: rawValue looks up the text for a key and fromRawValue finds the key for
// a text.
constexpr auto trailerKeys = detail::makeEnumTable<TrailerKey>(
    "TrailerKey", std::pair{TrailerKey::added, std::string_view("Tessel-Added")},
    std::pair{TrailerKey::copied, std::string_view("Tessel-Copied")},
    std::pair{TrailerKey::modified, std::string_view("Tessel-Modified")},
    std::pair{TrailerKey::renamed, std::string_view("Tessel-Renamed")},
    std::pair{TrailerKey::removed, std::string_view("Tessel-Removed")});

using fundix::Overload;

const fundix::CharacterSet& trailerAllowed() {
    // Quotes, backslashes and spaces are allowed so that the quoting and the words "from" and "to"
    // stay readable. Percent signs and line breaks are not in the added characters: a literal %
    // becomes %25, and a path cannot split its trailer line.
    static const fundix::CharacterSet set =
        fundix::CharacterSet::alphanumerics().united(fundix::CharacterSet::characters("\"\\ /-_.!~*'()"));
    return set;
}

std::string encoded(std::string_view text) {
    // If the encoder gives no result, the text is used unencoded.
    if (auto e = fundix::addingPercentEncodingWithAllowedCharacters(text, trailerAllowed())) return *e;
    return std::string(text);
}

}  // namespace

std::string_view rawValue(TrailerKey key) { return trailerKeys.raw(key); }
template <>
std::optional<TrailerKey> fromRawValue<TrailerKey>(std::string_view text) {
    return trailerKeys.find(text);
}

const FileId& CommitItem::fileId() const {
    // The explicit reference return type matters: without it the lambda would return a copy and
    // the method a dangling reference. The result refers into this item and lives no longer than
    // it does.
    return std::visit([](const auto& v) -> const FileId& { return v.fileId; }, value_);
}

std::optional<fundix::URL> CommitItem::localUrl() const {
    auto fromPtr = [](const CommitItemPtr& p) -> std::optional<fundix::URL> {
        if (const auto* local = std::get_if<fundix::LocalURLPtr>(&p)) return local->url;
        return std::nullopt;
    };
    // Added and modified items have a local URL when their pointer is a local one. The generic arm
    // answers for renamed and removed items.
    return std::visit(Overload{[&](const Added& a) { return fromPtr(a.ptr); },
                               [&](const Modified& m) { return fromPtr(m.ptr); },
                               [](const auto&) -> std::optional<fundix::URL> { return std::nullopt; }},
                      value_);
}

std::optional<Rename> CommitItem::rename() const {
    if (const auto* r = std::get_if<Renamed>(&value_)) return Rename(r->from, r->to);
    return std::nullopt;
}

std::int64_t CommitItem::commitOrder() const {
    // Sort key for trailers(): removed, modified, renamed, then added. There is no generic arm, so
    // a new kind of change will not compile until it is given a place.
    return std::visit(Overload{[](const Removed&) { return std::int64_t{0}; }, [](const Modified&) { return std::int64_t{1}; },
                               [](const Renamed&) { return std::int64_t{2}; }, [](const Added&) { return std::int64_t{3}; }},
                      value_);
}

TrailerKey CommitItem::trailerKeyCase() const {
    return std::visit(Overload{[](const Added&) { return TrailerKey::added; }, [](const Modified&) { return TrailerKey::modified; },
                               [](const Renamed&) { return TrailerKey::renamed; }, [](const Removed&) { return TrailerKey::removed; }},
                      value_);
}

std::string quotedTrailerPath(std::string_view path) {
    // Peers read a backslash as itself, so one stays single; only a run that a reader would take as
    // escaping the next quote (one before a quote, or at the end, before the closing quote) is doubled.
    std::string out;
    // Two extra bytes cover the outer quotes; escapes may still make the string grow.
    out.reserve(path.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < path.size();) {
        if (path[i] == '\\') {
            // A whole run of backslashes is handled at once, since its treatment depends on what
            // follows it. The path a\b keeps its single backslash, while one ending in a single
            // backslash gets two before the closing quote.
            std::size_t end = path.find_first_not_of('\\', i);
            if (end == std::string_view::npos) end = path.size();
            std::size_t run = end - i;
            bool beforeQuote = end == path.size() || path[end] == '"';
            out.append(beforeQuote ? 2 * run : run, '\\');
            i = end;
            continue;
        }
        // Any run before this quote was already doubled, so one backslash followed by a quote
        // comes out as three backslashes and the quote.
        if (path[i] == '"') out += '\\';
        out += path[i++];
    }
    out += '"';
    return out;
}

// Reverses quotedTrailerPath for the text between the outer quotes, again one run of backslashes
// at a time.
std::string unescapedTrailerPath(std::string_view captured) {
    std::string out;
    out.reserve(captured.size());
    for (std::size_t i = 0; i < captured.size();) {
        if (captured[i] != '\\') {
            out += captured[i++];
            continue;
        }
        std::size_t end = captured.find_first_not_of('\\', i);
        if (end == std::string_view::npos) end = captured.size();
        std::size_t run = end - i;
        // A run that ends the value stood before its closing quote.
        if (end == captured.size()) {
            // Halves the run, rounding up: two backslashes become one, and a single one, which the
            // writer would not produce here, is kept.
            out.append(run / 2 + run % 2, '\\');
        } else if (captured[end] == '"') {
            // The last backslash of an odd run escapes the quote and the rest are pairs, so three
            // backslashes and a quote give one backslash and a quote. Moving end forward consumes
            // the quote as well.
            out.append(run / 2, '\\');
            out += '"';
            ++end;
        } else {
            out.append(run, '\\');
        }
        i = end;
    }
    return out;
}

std::optional<std::string> CommitItem::trailerValue() const {
    return std::visit(
        Overload{[](const Added& a) -> std::optional<std::string> {
                     // A file added from a repository file also names its source, as in "b.txt"
                     // from "a.txt"; any other pointer gives the path alone.
                     std::string value = quotedTrailerPath(a.path.text());
                     if (const auto* remote = std::get_if<RepoFilePtr>(&a.ptr))
                         value += " from " + quotedTrailerPath(remote->path.text());
                     return value;
                 },
                 [](const Modified& m) -> std::optional<std::string> {
                     // No value means that the item gets no trailer: trailers() filters on this.
                     if (!m.includeInTrailers) return std::nullopt;
                     return quotedTrailerPath(m.path.text());
                 },
                 [](const Renamed& r) -> std::optional<std::string> {
                     return quotedTrailerPath(r.from.text()) + " to " + quotedTrailerPath(r.to.text());
                 },
                 [](const Removed& r) -> std::optional<std::string> {
                     if (!r.includeInTrailers) return std::nullopt;
                     return quotedTrailerPath(r.path.text());
                 }},
        value_);
}

CommitItem CommitItem::replaced(const fundix::URL& url) const {
    fundix::LocalURLPtr ptr(url);
    // The arms take the change by value, so this item stays as it was. Renamed and removed items
    // come back as plain copies because no pointer is replaced in them.
    return std::visit(Overload{[&](Added a) -> CommitItem {
                                   a.ptr = ptr;
                                   return a;
                               },
                               [&](Modified m) -> CommitItem {
                                   m.ptr = ptr;
                                   return m;
                               },
                               [](const auto& other) -> CommitItem { return other; }},
                      value_);
}

void encodeJson(fundix::Encoder& e, const CommitItem& item) {
    detail::beginObject(e, 3);
    std::visit(Overload{[&](const CommitItem::Added& a) {
                            e.encode("status", "A");
                            e.encode("path", a.path);
                        },
                        [&](const CommitItem::Modified& m) {
                            e.encode("status", "M");
                            e.encode("path", m.path);
                        },
                        [&](const CommitItem::Renamed& r) {
                            e.encode("status", "R");
                            // For a rename, path holds the new name and oldPath the former one. It
                            // is the one kind that writes all three keys.
                            e.encode("path", r.to);
                            e.encode("oldPath", r.from);
                        },
                        [&](const CommitItem::Removed& r) {
                            e.encode("status", "D");
                            e.encode("path", r.path);
                        }},
               item.value());
}

std::vector<CommitItem> trailers(const std::vector<CommitItem>& items) {
    std::vector<CommitItem> sorted = items;
    // A stable sort keeps the caller's order among items of the same kind.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CommitItem& a, const CommitItem& b) { return a.commitOrder() < b.commitOrder(); });
    std::erase_if(sorted, [](const CommitItem& i) { return !i.trailerValue(); });
    return sorted;
}

std::string asGitTrailers(const std::vector<CommitItem>& items) {
    std::string block;
    for (const auto& item : trailers(items)) {
        if (!block.empty()) block += '\n';
        // The value can be dereferenced because trailers() has removed the items without one.
        // Lines are joined by a newline with none at the end, and no items give an empty string.
        block += encoded(item.trailerKey()) + ": " + encoded(*item.trailerValue());
    }
    return block;
}

}  // namespace tessel
