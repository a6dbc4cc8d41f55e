/*
 * Converts commit diffs, with their designs, commits and statuses, between JSON and typed values.
 * Status enums pass through name tables indexed by enumerator value. A commit's date stays as the
 * received text, so a malformed one does not fail decoding; commitDate parses it on demand by
 * trying a list of shape-checked parsers. A response is read into _DiffResponse first, and
 * makeDiffResponse then moves it into a DiffResponse.
 */
#include "tesselmodel/CommitDiff.h"

#include <array>
#include <cctype>
#include <functional>

#include <fundix/Assert.h>

namespace tessel {

namespace {

// Position is meaning here: rawValue uses the enumerator as an index and the reverse lookup casts
// the index back. The order must match DiffStatus, and a new entry also needs the loop bound of 8
// raised.
constexpr std::string_view statusNames[] = {"new",   "queued",   "processing", "ready",
                                            "error", "rejected", "diffEmpty",  "diffNotGenerated"};
// Indexed by CommitDesignStatus in the same way, with a loop bound of 4 in the reverse lookup.
constexpr std::string_view designNames[] = {"D", "R", "A", "M"};

using DiffResponseKey = _DiffResponse::CodingKeys;
constexpr std::string_view key(DiffResponseKey k) { return fundix::stringValue(k); }

bool digits(std::string_view text, std::size_t from, std::size_t count) {
    // Text that is too short gives false instead of a read past its end, so callers may ask for a
    // range without checking the length.
    if (from + count > text.size()) return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// "yyyy-MM-dd'T'HH:mm:ss", then the fraction the form asks for, then "Z" or "±hh:mm".
enum class Fraction { none, milliseconds, any };

bool hasShape(std::string_view t, Fraction fraction) {
    // Nineteen characters of date and time plus at least one of zone make 20, and checking that
    // first keeps the fixed indexes in bounds. Just the layout is tested: month 13 passes here and
    // is left to the date parser.
    if (t.size() < 20 || !digits(t, 0, 4) || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' || !digits(t, 8, 2) ||
        t[10] != 'T' || !digits(t, 11, 2) || t[13] != ':' || !digits(t, 14, 2) || t[16] != ':' || !digits(t, 17, 2))
        return false;
    std::size_t i = 19;
    if (fraction != Fraction::none) {
        if (i >= t.size() || t[i] != '.') return false;
        // Start marks the first fraction digit, so i - start is the digit count: exactly three for
        // milliseconds, at least one for any.
        std::size_t start = ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
        if (fraction == Fraction::milliseconds ? i - start != 3 : i == start) return false;
    }
    // Whatever is left must be the whole zone, so trailing text is refused. "Z" and "+02:00" pass,
    // while "+0200" and an empty zone do not.
    std::string_view zone = t.substr(i);
    if (zone == "Z") return true;
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
           digits(zone, 4, 2);
}

using Parser = std::function<std::optional<fundix::Date>(std::string_view)>;

Parser shaped(Fraction fraction) {
    return [fraction](std::string_view text) -> std::optional<fundix::Date> {
        // The shape check comes first, so each parser accepts its own form alone, whatever else
        // dateFromISO8601 would take. The fraction is captured by value because the closure
        // outlives this call.
        if (!hasShape(text, fraction)) return std::nullopt;
        return fundix::dateFromISO8601(text);
    };
}

// Made once for the process, in the order they are tried.
const std::array<Parser, 4>& commitDateParsers() {
    // A time ending in "00.123Z" is taken by the first parser, "00Z" by the second and
    // "00.123456Z" by the third.
    static const std::array<Parser, 4> parsers = {shaped(Fraction::milliseconds), shaped(Fraction::none),
                                                  shaped(Fraction::any), shaped(Fraction::none)};
    return parsers;
}

}  // namespace

std::string_view rawValue(DiffStatus status) { return statusNames[static_cast<int>(status)]; }

std::optional<DiffStatus> diffStatusFromRawValue(std::string_view text) {
    for (int i = 0; i < 8; ++i)
        if (statusNames[i] == text) return static_cast<DiffStatus>(i);
    return std::nullopt;
}

DiffStatus decodeJson(const fundix::Decoder& d, fundix::Tag<DiffStatus>) {
    // An unknown status name reads as error instead of failing the whole response;
    // CommitDesignStatus below throws in the same case.
    return diffStatusFromRawValue(d.decode<std::string>()).value_or(DiffStatus::error);
}

std::string_view rawValue(CommitDesignStatus status) { return designNames[static_cast<int>(status)]; }

std::optional<CommitDesignStatus> commitDesignStatusFromRawValue(std::string_view text) {
    for (int i = 0; i < 4; ++i)
        if (designNames[i] == text) return static_cast<CommitDesignStatus>(i);
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, CommitDesignStatus status) { e.encode(rawValue(status)); }

CommitDesignStatus decodeJson(const fundix::Decoder& d, fundix::Tag<CommitDesignStatus>) {
    auto text = d.decode<std::string>();
    if (auto status = commitDesignStatusFromRawValue(text)) return *status;
    // No return follows, so this function relies on the call never returning.
    d.throwDataCorrupted("Cannot initialize CommitDesignStatus from an invalid String value");
}

void encodeJson(fundix::Encoder& e, const CommitDiffDesign& design) {
    e.encode("id", design.id);
    e.encode("status", design.status);
    e.encode("name", design.name);
    e.encode("path", design.path);
    e.encodeIfPresent("oldName", design.oldName);
    e.encodeIfPresent("oldPath", design.oldPath);
    e.encodeIfPresent("summary", design.summary);
    e.encodeIfPresent("fileFormatMigrated", design.fileFormatMigrated);
}

CommitDiffDesign decodeJson(const fundix::Decoder& d, fundix::Tag<CommitDiffDesign>) {
    // Values are matched by position, so the order here must follow the one CommitDiffDesign
    // takes. Braces also guarantee that the decodes run from left to right.
    return CommitDiffDesign{d.decode<std::string>("id"),
                            d.decode<CommitDesignStatus>("status"),
                            d.decode<std::string>("name"),
                            d.decode<fundix::FilePath>("path"),
                            d.decodeIfPresent<std::string>("oldName"),
                            d.decodeIfPresent<fundix::FilePath>("oldPath"),
                            d.decodeIfPresent<SummaryInfo>("summary"),
                            d.decodeIfPresent<FileFormatMigrationInDiff>("fileFormatMigrated")};
}

void encodeJson(fundix::Encoder& e, const DiffCommitParent& parent) { e.encode("hash", parent.hash); }
DiffCommitParent decodeJson(const fundix::Decoder& d, fundix::Tag<DiffCommitParent>) {
    return DiffCommitParent{d.decode<fundix::SHA>("hash")};
}

std::optional<fundix::Date> DiffCommit::commitDate() const {
    // The first parser that yields a date wins. Text that none of them accepts reaches the
    // assertion, whose condition is constantly false, and then gives no date.
    for (const auto& parse : commitDateParsers())
        if (auto parsed = parse(date)) return parsed;
    // A fixed line, so that reports of unreadable dates group together across edits of this file.
    fundix::AssertFundix::assertClosure([] { return false; }, [] { return std::string(); }, __FILE__, 163);
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, const DiffCommit& commit) {
    e.encode("hash", commit.hash);
    e.encode("date", commit.date);
    e.encode("message", commit.message);
    e.encode("author", commit.author);
    e.encodeIfPresent("issues", commit.issues);
    e.encodeIfPresent("parents", commit.parents);
}

DiffCommit decodeJson(const fundix::Decoder& d, fundix::Tag<DiffCommit>) {
    return DiffCommit{d.decode<fundix::SHA>("hash"),
                      d.decode<std::string>("date"),
                      d.decode<std::string>("message"),
                      d.decode<Author>("author"),
                      d.decodeIfPresent<std::vector<Issue>>("issues"),
                      d.decodeIfPresent<std::vector<DiffCommitParent>>("parents")};
}

_DiffResponse decodeJson(const fundix::Decoder& d, fundix::Tag<_DiffResponse>) {
    // The a side may be absent but b is required, and both full commits are optional. The last
    // value is not read from the JSON and starts out empty.
    return _DiffResponse{d.decode<std::string>(key(DiffResponseKey::repository)),
                         d.decodeIfPresent<fundix::SHA>(key(DiffResponseKey::a)),
                         d.decode<fundix::SHA>(key(DiffResponseKey::b)),
                         d.decode<std::string>(key(DiffResponseKey::createdAt)),
                         d.decode<std::string>(key(DiffResponseKey::updatedAt)),
                         d.decode<DiffStatus>(key(DiffResponseKey::status)),
                         d.decode<std::string>(key(DiffResponseKey::storagePrefix)),
                         d.decode<std::vector<CommitDiffDesign>>(key(DiffResponseKey::designs)),
                         d.decode<std::string>(key(DiffResponseKey::id)),
                         d.decodeIfPresent<DiffCommit>(key(DiffResponseKey::aCommit)),
                         d.decodeIfPresent<DiffCommit>(key(DiffResponseKey::bCommit)),
                         std::nullopt};
}

DiffResponse makeDiffResponse(_DiffResponse response) { return DiffResponse(std::move(response)); }

}  // namespace tessel
