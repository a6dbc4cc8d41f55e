/*
 * Sorts messages from a git server or helper process into kinds and turns them back into text. The
 * constructor tests patterns in a fixed order and the first match wins, with unknown as the last
 * resort. JSON holds just the text from toString(), and decoding runs the constructor on it again.
 * The wording in toString() and the patterns in the constructor must therefore change together.
 * The address of the email settings page is shared by the whole process and guarded by a mutex.
 */
#include "tesselmodel/SidebandError.h"

#include <charconv>
#include <mutex>

#include <fundix/Text.h>

#include "TextSearch.h"

namespace tessel {

namespace {
constexpr std::string_view lockMarker = "CANNOT LOCK REF ";
constexpr std::string_view rpcFailedPrefix = "RPC failed: ";
constexpr std::string_view signalMarker = "died of signal ";

std::mutex urlMutex;
// Returns a reference to shared state, so callers must hold urlMutex while they use it.
std::string& emailSettings() {
    static std::string url = "https://github.com/settings/emails";
    return url;
}

// substr() shortens the count to the text's length, so a text shorter than the prefix just
// compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A code of 1 to 4 characters once the letters at both ends are gone, such as "GH001" or "E42".
bool isShortCode(const std::string& code) {
    if (detail::containsAny(code, fundix::CharacterSet::whitespacesAndNewlines())) return false;
    auto rest = fundix::length(fundix::trimmingCharacters(code, fundix::CharacterSet::letters()));
    // A plain word such as "FATAL" trims to nothing and is refused, so "fatal: ..." goes on to the
    // later patterns.
    return rest >= 1 && rest <= 4;
}

// A decimal 32-bit integer with an optional sign and nothing else.
std::optional<std::int32_t> parseInt32(std::string_view text) {
    // from_chars accepts a minus but no plus, so the plus is removed by hand. The second test
    // refuses "+-5", which would otherwise read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, trailing characters and overflow all end here: "15" gives 15, while "15 x" and
    // "2147483648" give nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}
}  // namespace

SidebandError SidebandError::fileTooLarge(std::optional<std::string> description) {
    SidebandError e(Kind::fileTooLarge);
    e.description_ = std::move(description);
    return e;
}
SidebandError SidebandError::cannotLockLocal(std::string description) {
    SidebandError e(Kind::cannotLockLocal);
    e.description_ = std::move(description);
    return e;
}
SidebandError SidebandError::cannotLockRef(std::string description) {
    SidebandError e(Kind::cannotLockRef);
    e.description_ = std::move(description);
    return e;
}
SidebandError SidebandError::rpcFailed(std::string description) {
    SidebandError e(Kind::rpcFailed);
    e.description_ = std::move(description);
    return e;
}
SidebandError SidebandError::error(std::string code, std::string description) {
    SidebandError e(Kind::error);
    e.code_ = std::move(code);
    e.description_ = std::move(description);
    return e;
}
SidebandError SidebandError::signal(std::int32_t number) {
    SidebandError e(Kind::signal);
    e.signal_ = number;
    return e;
}
SidebandError SidebandError::unknown(std::string text) {
    SidebandError e(Kind::unknown);
    e.description_ = std::move(text);
    return e;
}
SidebandError SidebandError::publicEmailExposed() { return SidebandError(Kind::publicEmailExposed); }
SidebandError SidebandError::unableToRewind() { return SidebandError(Kind::unableToRewind); }
SidebandError SidebandError::indexPackFailed() { return SidebandError(Kind::indexPackFailed); }
SidebandError SidebandError::secItemNotFound() { return SidebandError(Kind::secItemNotFound); }
SidebandError SidebandError::failedToPushSomeRefs() { return SidebandError(Kind::failedToPushSomeRefs); }

SidebandError::SidebandError(std::string_view s, std::optional<std::string_view> d) {
    auto unknownText = [&] {
        std::string text = fundix::trimmed(s);
        if (d) text.append("\n").append(*d);
        return text;
    };

    // The part before the first colon is uppercased, so "gh007: ..." is recognised as well. This
    // test comes first, so a coded message keeps its code even if its text matches a later
    // pattern.
    if (auto colon = s.find(':'); colon != std::string_view::npos) {
        std::string code = fundix::uppercased(fundix::trimmed(s.substr(0, colon)));
        if (isShortCode(code)) {
            if (code == "GH007") {
                *this = publicEmailExposed();
            } else if (code == "GH001") {
                std::optional<std::string> description;
                if (d) {
                    description = std::string(*d);
                } else {
                    // Without a separate description, the lines after the first one serve: "GH001:
                    // Large files\na\nb" gives "a\nb". A single line gives no description.
                    auto lines = detail::splitAt(s, fundix::CharacterSet::newlines());
                    if (lines.size() >= 2) {
                        std::string joined;
                        for (std::size_t i = 1; i < lines.size(); ++i) {
                            if (i > 1) joined += '\n';
                            joined += lines[i];
                        }
                        description = std::move(joined);
                    }
                }
                *this = fileTooLarge(std::move(description));
            } else {
                *this = error(std::move(code), fundix::trimmed(s.substr(colon + 1)));
            }
            return;
        }
    }

    if (auto lock = detail::findIgnoringCase(s, lockMarker)) {
        // These phrases mark a lock failure on the local side, and the message is kept whole.
        // Unlike the search for the marker, they are matched with exact case.
        if (startsWith(s, "update_ref failed for ref ") || contains(s, "Illegal byte sequence") ||
            contains(s, "file exists") || contains(s, "exists; cannot create"))
            *this = cannotLockLocal(std::string(s));
        else
            *this = cannotLockRef(fundix::trimmed(s.substr(lock->second)));
        // cannotLockRef has kept just the text after the marker, as toString() puts the marker
        // back in front.
        return;
    }
    if (fundix::containsIgnoringCase(s, "unable to rewind rpc post data")) {
        *this = unableToRewind();
        return;
    }
    // Tested before "index-pack failed" and the signal pattern, so a message that also contains
    // one of those is still an RPC failure.
    if (fundix::containsIgnoringCase(s, "rpc failed")) {
        *this = rpcFailed(std::string(s));
        return;
    }
    if (fundix::containsIgnoringCase(s, "index-pack failed")) {
        *this = indexPackFailed();
        return;
    }
    if (auto died = detail::findIgnoringCase(s, signalMarker)) {
        // The rest of the text must be a number: "died of signal 15" gives signal 15, and "died of
        // signal 9 (core)" becomes unknown with its text kept.
        if (auto n = parseInt32(fundix::trimmed(s.substr(died->second))))
            *this = signal(*n);
        else
            *this = unknown(unknownText());
        return;
    }
    std::string t = fundix::trimmed(s);
    if (t == "errSecItemNotFound") {
        *this = secItemNotFound();
        return;
    }
    if (startsWith(t, "failed to push some refs")) {
        *this = failedToPushSomeRefs();
        return;
    }
    *this = unknown(unknownText());
}

std::string SidebandError::toString() const {
    switch (kind_) {
    case Kind::fileTooLarge:
        // The line break puts the description on the lines the constructor reads it from.
        return description_ ? "GH001: fileTooLarge:\n" + *description_ : "GH001: fileTooLarge:";
    case Kind::cannotLockLocal:
        return description_.value_or("");
    case Kind::cannotLockRef:
        return std::string(lockMarker) + description_.value_or("");
    case Kind::rpcFailed:
        // Line breaks become ", " and are not restored by decoding.
        return std::string(rpcFailedPrefix) +
               fundix::replacingCharacters(description_.value_or(""), fundix::CharacterSet::newlines(), ", ");
    case Kind::error:
        return code_ + ": " + description_.value_or("");
    case Kind::signal:
        return "Process died of signal " + std::to_string(signal_);
    case Kind::unknown:
        return description_.value_or("");
    case Kind::publicEmailExposed:
        return "GH007: Your push would publish a private email address.\n"
               "You can make your email public or disable this protection by visiting: " +
               emailSettingsURL();
    case Kind::unableToRewind:
        return "Unable to rewind rpc post data";
    case Kind::indexPackFailed:
        return "index-pack failed";
    case Kind::secItemNotFound:
        return "errSecItemNotFound";
    case Kind::failedToPushSomeRefs:
        return "failed to push some refs";
    }
    return {};
}

std::string SidebandError::emailSettingsURL() {
    // The text is copied while the lock is held, so a concurrent setEmailSettingsURL() cannot
    // change it midway.
    std::lock_guard lock(urlMutex);
    return emailSettings();
}

void SidebandError::setEmailSettingsURL(std::string url) {
    std::lock_guard lock(urlMutex);
    emailSettings() = std::move(url);
}

bool operator==(const SidebandError& a, const SidebandError& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
    case SidebandError::Kind::fileTooLarge:
        // Descriptions are ignored for this kind: two fileTooLarge errors are equal whatever files
        // they mention.
        return true;
    case SidebandError::Kind::error:
        return a.code_ == b.code_ && a.description_ == b.description_;
    case SidebandError::Kind::signal:
        return a.signal_ == b.signal_;
    case SidebandError::Kind::cannotLockLocal:
    case SidebandError::Kind::cannotLockRef:
    case SidebandError::Kind::rpcFailed:
    case SidebandError::Kind::unknown:
        return a.description_ == b.description_;
    default:
        return true;
    }
}

std::string_view toString(SidebandError::Kind kind) {
    // Indexed by the enum value, so the order must match the enumerators of Kind.
    static constexpr std::string_view names[] = {
        "fileTooLarge",       "cannotLockLocal", "cannotLockRef",   "rpcFailed",
        "error",              "signal",          "unknown",         "publicEmailExposed",
        "unableToRewind",     "indexPackFailed", "secItemNotFound", "failedToPushSomeRefs",
    };
    return names[static_cast<std::size_t>(kind)];
}

void encodeJson(fundix::Encoder& e, const SidebandError& error) { e.encode(error.toString()); }

SidebandError decodeJson(const fundix::Decoder& d, fundix::Tag<SidebandError>) {
    auto text = d.decode<std::string>();
    SidebandError error(text);
    // The constructor keeps the whole text for this kind, including the prefix added by
    // toString(). Removing it turns "RPC failed: RPC failed; x" back into "RPC failed; x";
    // otherwise each round of coding would add another prefix.
    if (error.kind() == SidebandError::Kind::rpcFailed && startsWith(text, rpcFailedPrefix))
        return SidebandError::rpcFailed(text.substr(rpcFailedPrefix.size()));
    return error;
}

}  // namespace tessel
