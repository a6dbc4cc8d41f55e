/*
 * Turns the text git prints during a run into typed progress values, and the output of a whole run
 * into the one error that best explains a failure. Text is split into pieces and read from the
 * last to the first. classifyPiece recognises a single piece by its form; parse returns the first
 * value found that way, and classifyOutput maps such values to repository errors, holding back a
 * vague failure while it looks for a more exact one further up.
 */
#include "ravelin/GitProgressValue.h"

#include <array>
#include <charconv>
#include <vector>

#include <fundix/Regex.h>
#include <fundix/Text.h>

namespace ravelin {

using tessel::RepoError;
using tessel::SidebandError;

namespace {

// Compiled once, on first use, and shared read-only afterwards.
const fundix::Regex& progressPattern() {
    // Groups 1 to 5 are the percentage, the completed count, the total, the amount received and
    // the speed. In " 45% (9/20), 1.20 MiB | 600.00 KiB/s" they are 45, 9, 20, 1.20 MiB and 600.00
    // KiB/s. The pattern is anchored, so the label before the percentage has to be cut off first.
    static const fundix::Regex pattern(
        R"(^\s*(\d+)\%\s+\((\d+)\/(\d+)\)\s*(?:,\s*(\d+\s*\.\d+\s+\w+)\s*)?(?:\|\s*(\d+\s*\.\d+\s+\w+\/s)))");
    return pattern;
}
const fundix::Regex& numberPattern() {
    static const fundix::Regex pattern(R"((\d+))");
    return pattern;
}
const fundix::Regex& rejectionPattern() {
    // The groups are the name left of the arrow, the ref and the reason: "! [rejected] main ->
    // main (fetch first)" gives main, main and fetch first.
    static const fundix::Regex pattern(
        R"(^\s*!\s+\[(?:remote )?(?:rejected|failure)\]\s+(\w+)\s+->\s+(\S+) \(([a-zA-Z\s-]+)\)\s*$)");
    return pattern;
}

// Digits that do not fit 64 bits read as 0.
std::uint64_t unsignedValue(std::string_view digits) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Empty text reads as 0 too, as does text with anything after the digits, so callers can pass
    // an empty string for a missing group.
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

// The ranges are positions in the text that was matched, so text has to be that same view. A group
// that took no part in the match gives nullopt rather than an empty string.
std::optional<std::string> group(std::string_view text, const fundix::RegexMatch& match, std::size_t index) {
    if (index >= match.ranges.size() || !match.ranges[index].found()) return std::nullopt;
    return fundix::substring(text, match.ranges[index]);
}

struct Counters {
    GitProgressValue::Progress progress;
    std::optional<std::string> received;
    std::optional<std::string> speed;
};

std::optional<Counters> counters(std::string_view text) {
    auto match = progressPattern().firstMatch(text);
    if (!match) return std::nullopt;
    Counters c;
    c.progress.percentage = unsignedValue(group(text, *match, 1).value_or(""));
    c.progress.completed = unsignedValue(group(text, *match, 2).value_or(""));
    c.progress.total = unsignedValue(group(text, *match, 3).value_or(""));
    c.received = group(text, *match, 4);
    c.speed = group(text, *match, 5);
    return c;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Splits at every line-break character: LF, VT, FF, CR, NEL, LS and PS.
std::vector<std::string_view> splitLines(std::string_view text) {
    // The views point into text, so the caller has to keep it alive. Two breaks in a row give an
    // empty piece: "a\r\nb" becomes "a", "" and "b". Even empty text gives one piece.
    std::vector<std::string_view> lines;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        // The byte length of the break at i, or 0 for ordinary text. NEL, LS and PS take two or
        // three bytes in UTF-8, and the length tests below stop a sequence cut off at the end from
        // being read past it.
        std::size_t width = 0;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            width = 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            width = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            width = 3;
        }
        if (width == 0) {
            ++i;
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        i += width;
        start = i;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// The outcome of one piece: a value, nothing to go on with, or a recognised prefix whose detail did
// not parse (which stops the tests of that piece all the same).
std::optional<GitProgressValue> classifyPiece(std::string_view piece, std::optional<std::string_view> descr) {
    // Progress labels are matched with their case and error prefixes without it, but details are
    // cut from s to keep git's wording. The order of the tests matters: fatal and error lines with
    // a meaning of their own have to come before the general tests, which would otherwise take
    // them.
    std::string s = fundix::trimmed(startsWith(piece, GitProgressValue::remotePrefix)
                                        ? piece.substr(GitProgressValue::remotePrefix.size())
                                        : piece);
    std::string_view sv = s;
    std::string lower = fundix::lowercased(s);
    auto rest = [&](std::string_view prefix) { return sv.substr(prefix.size()); };
    auto withProgress = [&](std::string_view prefix, auto make) -> std::optional<GitProgressValue> {
        auto c = counters(rest(prefix));
        if (!c) return std::nullopt;
        return make(*c);
    };

    if (startsWith(sv, "Enumerating objects:")) {
        auto r = rest("Enumerating objects:");
        auto match = numberPattern().firstMatch(r);
        if (!match) return std::nullopt;
        return GitProgressValue::enumeratingObjects(unsignedValue(group(r, *match, 1).value_or("")));
    }
    if (startsWith(sv, "Counting objects:"))
        return withProgress("Counting objects:", [](const Counters& c) { return GitProgressValue::countingObjects(c.progress); });
    if (startsWith(sv, "Compressing objects:"))
        return withProgress("Compressing objects:",
                            [](const Counters& c) { return GitProgressValue::compressingObjects(c.progress); });
    auto speedOf = [](const Counters& c) {
        // The fields are filled by position, with total ahead of completed, so a change to the
        // struct's order has to be followed here and in ProgressWithSpeed::parse.
        return GitProgressValue::ProgressWithSpeed{c.progress.percentage, c.progress.total, c.progress.completed,
                                                   c.received, c.speed};
    };
    if (startsWith(sv, "Writing objects:"))
        return withProgress("Writing objects:", [&](const Counters& c) { return GitProgressValue::writingObjects(speedOf(c)); });
    if (startsWith(sv, "Unpacking objects:"))
        return withProgress("Unpacking objects:",
                            [&](const Counters& c) { return GitProgressValue::unpackingObjects(speedOf(c)); });
    if (startsWith(sv, "Receiving objects:"))
        return withProgress("Receiving objects:",
                            [&](const Counters& c) { return GitProgressValue::receivingObjects(speedOf(c)); });
    if (startsWith(sv, "Total ")) return GitProgressValue::total();
    if (startsWith(sv, "Resolving deltas:"))
        return withProgress("Resolving deltas:", [](const Counters& c) { return GitProgressValue::resolvingDeltas(c.progress); });
    if (startsWith(sv, "Create pull request for")) return GitProgressValue::pullRequest();
    if (startsWith(lower, "fatal: unable to access")) return GitProgressValue::unableToAccess();
    if ((startsWith(sv, "Username for '") && endsWith(sv, ":")) || startsWith(lower, "fatal: could not read username for") ||
        startsWith(lower, "fatal: authentication failed for"))
        return GitProgressValue::credentialsRequested();
    if (startsWith(lower, "fatal: failed to read object") || startsWith(lower, "error: unable to open object pack directory"))
        return GitProgressValue::failedToReadObject();
    if (startsWith(lower, "error: ")) return GitProgressValue::failure(SidebandError(sv.substr(7), descr));
    // A message may carry a label of its own: "X: Storage limit reached" is tested from "Storage
    // limit reached" on. A fatal: line with such a text is also taken here, before the general
    // test below sees it.
    if (auto colon = sv.find(':'); colon != std::string_view::npos) {
        std::string after = fundix::trimmed(sv.substr(colon + 1));
        for (std::string_view marker :
             {"Storage limit", "You are not allowed", "The size of this repository", "Repository is over the size limit"})
            if (startsWith(after, marker)) return GitProgressValue::failure(SidebandError(after, descr));
    }
    if (startsWith(lower, "error:") || startsWith(lower, "fatal:")) return GitProgressValue::failure(SidebandError(sv, descr));
    if (auto match = rejectionPattern().firstMatch(sv)) {
        fundix::SHA revision(group(sv, *match, 1).value_or(""));
        std::string ref = group(sv, *match, 2).value_or("");
        std::string reason = group(sv, *match, 3).value_or("");
        // A reason that gitRejectReason knows gives a rejected value; another reason keeps git's
        // wording in remoteRejected. Whether the line said "remote rejected" or just "rejected"
        // does not decide this.
        if (auto known = gitRejectReason(reason)) return GitProgressValue::rejected(std::move(revision), std::move(ref), *known);
        return GitProgressValue::remoteRejected(std::move(revision), std::move(ref), std::move(reason));
    }
    return std::nullopt;
}

}  // namespace

std::optional<GitProgressValue::Progress> GitProgressValue::Progress::parse(std::string_view text) {
    auto c = counters(text);
    if (!c) return std::nullopt;
    return c->progress;
}

std::optional<GitProgressValue::ProgressWithSpeed> GitProgressValue::ProgressWithSpeed::parse(std::string_view text) {
    auto c = counters(text);
    if (!c) return std::nullopt;
    return ProgressWithSpeed{c->progress.percentage, c->progress.total, c->progress.completed, c->received, c->speed};
}

// One chunk of output can hold several states of a progress line, parted by carriage returns. The
// last readable one is the current state, so the pieces are tried from the end, and a piece that
// gives nothing lets the one before it be tried.
std::optional<GitProgressValue> GitProgressValue::parse(std::string_view line, std::optional<std::string_view> descr) {
    std::string text = fundix::trimmed(line);
    auto pieces = splitLines(text);
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (auto value = classifyPiece(*it, descr)) return value;
    }
    return std::nullopt;
}

// If the last line reads as failedToPushSomeRefs and the line above it is a rejection with the
// reason fetch_first, the former is held in pending and the result is referenceModified. Nullopt
// means that no line was recognised as a failure, as with progress alone.
std::optional<RepoError> GitProgressValue::classifyOutput(std::string_view output) {
    std::string text = fundix::trimmed(output);
    auto lines = splitLines(text);
    std::optional<SidebandError> pending;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->empty()) continue;
        // A ref name git refuses ("a..b", "a~b", "x.lock") is an invalid refspec of the caller's, not a transfer failure.
        if (fundix::lowercased(fundix::trimmed(*it)).starts_with("fatal: invalid refspec"))
            return RepoError(RepoError::Names::invalidRefSpec);
        std::optional<std::string> descr;
        // The text of the failure held back goes along, so that an error line further up is read
        // together with it.
        if (pending) descr = pending->toString();
        auto value = parse(*it, descr ? std::optional<std::string_view>(*descr) : std::nullopt);
        if (!value) continue;
        switch (value->kind()) {
        case Kind::failure: {
            const auto& error = *value->payloadAs<SidebandError>();
            if (error.kind() == SidebandError::Kind::unknown || error.kind() == SidebandError::Kind::failedToPushSomeRefs) {
                // Too vague to report yet. Another vague failure further up replaces this one, so
                // the topmost is what remains at the end.
                pending = error;
                continue;
            }
            return RepoError::sidebandError(error);
        }
        case Kind::rejected: {
            const auto& r = *value->payloadAs<Rejected>();
            switch (r.reason) {
            case GitRejectReason::nonfastforward: return RepoError::referenceNotFastForwardable(r.revision, r.ref);
            case GitRejectReason::already_exists: return RepoError(RepoError::Names::alreadyApplied);
            case GitRejectReason::fetch_first: return RepoError(RepoError::Names::referenceModified);
            case GitRejectReason::nodelete: return RepoError(RepoError::Names::peelNotPossible);
            default: return RepoError::remoteRejected(r.revision, r.ref, std::string(rawValue(r.reason)));
            }
        }
        case Kind::remoteRejected: {
            const auto& r = *value->payloadAs<RemoteRejected>();
            return RepoError::remoteRejected(r.revision, r.ref, r.reason);
        }
        case Kind::credentialsRequested: return RepoError(RepoError::Names::invalidCredentials);
        case Kind::unableToAccess: return RepoError(RepoError::Names::unableToAccess);
        case Kind::failedToReadObject: return RepoError(RepoError::Names::repoCorrupted);
        // Progress, totals and pull request hints say nothing about failure, so the search goes on
        // with the line above.
        default: continue;
        }
    }
    if (pending) return RepoError::sidebandError(*pending);
    return std::nullopt;
}

void GitProgressValue::checkOutput(std::string_view output) {
    if (auto failure = classifyOutput(output)) throw *failure;
}

std::string_view toString(GitProgressValue::Kind kind) {
    // The position of a name is the numeric value of its kind, so a change to the order or number
    // of kinds has to be made here too.
    static constexpr std::array<std::string_view, 15> names{
        "enumeratingObjects", "countingObjects",  "compressingObjects", "writingObjects",      "unpackingObjects",
        "receivingObjects",   "resolvingDeltas",  "rejected",           "remoteRejected",      "failure",
        "total",              "pullRequest",      "credentialsRequested", "unableToAccess",    "failedToReadObject",
    };
    return names[static_cast<std::size_t>(kind)];
}

}  // namespace ravelin
