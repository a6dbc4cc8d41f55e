/*
 * Works on UTF-8 text through ICU: comparison, hashing, case, trimming, slicing, percent-encoding,
 * paths and version numbers. Equality, ordering and hashing share one rule, that texts with the
 * same NFC form are the same text, and ASCII input skips the normalisation. Positions come in
 * three units that must not be mixed: bytes inside the helpers, UTF-16 units in length() and
 * substring(), grapheme clusters in graphemes() and substringTo(). Character sets are built once,
 * frozen and then only read. The hash key and the break-iterator prototype are created on first
 * use and kept for the process.
 */
#include "fundix/Text.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "fundix/Error.h"

namespace fundix {

// Every builder here freezes `set` before wrapping the Impl in a CharacterSet, so objects that
// share one Impl never see it change.
struct CharacterSet::Impl {
    icu::UnicodeSet set;
};

namespace {

// ICU replaces malformed sequences with U+FFFD, so callers that must keep broken bytes apart test
// isValidUTF8() first. The byte count has to fit an int32_t.
icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Decodes the code point at `i` and advances; invalid bytes come back as a negative value.
UChar32 nextCodePoint(std::string_view text, std::size_t& i) {
    int32_t pos = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(pos);
    return c;
}

// The mirror of nextCodePoint(): `i` is the offset just past the code point and ends up at its
// first byte. It must be above zero on entry.
UChar32 previousCodePoint(std::string_view text, std::size_t& i) {
    int32_t pos = static_cast<int32_t>(i);
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, pos, c);
    i = static_cast<std::size_t>(pos);
    return c;
}

// ICU owns the returned instance, so it is handed out by reference and never deleted.
const icu::Normalizer2& normalizer(bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = composed ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !n) throw RunError::message("Unicode normalisation data is unavailable");
    return *n;
}

std::string normalized(std::string_view text, bool composed) {
    // ASCII is the same in both forms. Malformed text is returned byte for byte, because a trip
    // through UTF-16 would turn different bad bytes into the same U+FFFD and make unequal texts
    // equal.
    if (isASCII(text) || !isValidUTF8(text)) return std::string(text);
    const icu::Normalizer2& n = normalizer(composed);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = toUnicode(text);
    if (n.isNormalized(u, status) && U_SUCCESS(status)) return std::string(text);
    status = U_ZERO_ERROR;
    icu::UnicodeString out = n.normalize(u, status);
    if (U_FAILURE(status)) return std::string(text);
    return toUTF8(out);
}

// A grapheme-cluster iterator over UTF-8 with byte offsets as boundaries. One prototype is made
// per process (rule loading is slow) and cloned per thread.
class Graphemes {
public:
    // The text is read in place, so its bytes must outlive this object. The iterator belongs to
    // the thread, not to the object: a second Graphemes on the same thread rebinds it, so finish
    // with one before making another.
    explicit Graphemes(std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        ut_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        iterator().setText(ut_, status);
        if (U_FAILURE(status)) throw RunError::message("cannot break text into characters");
    }
    ~Graphemes() { utext_close(ut_); }
    Graphemes(const Graphemes&) = delete;
    Graphemes& operator=(const Graphemes&) = delete;

    // Byte offsets of the boundaries, the start and the end included.
    std::vector<std::size_t> boundaries() {
        std::vector<std::size_t> out;
        icu::BreakIterator& it = iterator();
        // For "e", U+0301, "x" (four bytes) this yields 0, 3, 4: the accent stays with its letter.
        // Neighbouring offsets therefore delimit one character, and there is one more offset than
        // there are characters.
        for (int32_t b = it.first(); b != icu::BreakIterator::DONE; b = it.next()) out.push_back(static_cast<std::size_t>(b));
        return out;
    }

private:
    static icu::BreakIterator& iterator() {
        static std::once_flag once;
        static std::unique_ptr<icu::BreakIterator> prototype;
        // If loading fails the prototype stays null and the flag is still spent, so later calls
        // throw below without trying again.
        std::call_once(once, [] {
            UErrorCode status = U_ZERO_ERROR;
            prototype.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status)) prototype.reset();
        });
        if (!prototype) throw RunError::message("Unicode character break data is unavailable");
        // An iterator carries its text and position, so threads cannot share one; each clones the
        // prototype on first use.
        thread_local std::unique_ptr<icu::BreakIterator> local(prototype->clone());
        return *local;
    }
    UText* ut_ = nullptr;
};

CharacterSet makeSet(const char16_t* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto impl = std::make_shared<CharacterSet::Impl>();
    impl->set.applyPattern(icu::UnicodeString(pattern), status);
    if (U_FAILURE(status)) throw RunError::message("bad character set pattern");
    // Freezing makes the set immutable, which lets several threads call contains() on it without a
    // lock.
    impl->set.freeze();
    return CharacterSet(std::move(impl));
}

constexpr const char* hexDigits = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char byte) {
    out += '%';
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 0xF];
}

// One loop serves both public encoders: with `encodeMembers` true the members of `set` are
// escaped, with false everything outside it. Membership is decided per code point but escaping is
// per byte, so an escaped U+00E9 becomes "%C3%A9". Malformed UTF-8 gives nullopt instead of a
// partial result.
std::optional<std::string> percentEncode(std::string_view text, const CharacterSet& set, bool encodeMembers) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        UChar32 c = nextCodePoint(text, i);
        if (c < 0) return std::nullopt;
        bool member = set.contains(static_cast<char32_t>(c));
        if (member == encodeMembers) {
            for (std::size_t k = start; k < i; ++k) appendEscaped(out, static_cast<unsigned char>(text[k]));
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

// Returns -1 for anything that is not a hex digit, which removingPercentEncoding() relies on to
// reject bad escapes.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // ASCII bytes are stepped over without the decoder, which keeps mostly plain text cheap to
        // check.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        if (nextCodePoint(text, i) < 0) return false;
    }
    return true;
}

std::string nfc(std::string_view text) { return normalized(text, true); }
std::string nfd(std::string_view text) { return normalized(text, false); }

bool textEquals(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // The shortcut needs both sides to be ASCII. With only one, NFC may still make them equal:
    // U+212A, the Kelvin sign, normalises to a plain "K".
    if (isASCII(a) && isASCII(b)) return false;
    return nfc(a) == nfc(b);
}

// Orders by the bytes of the NFC form, which for valid UTF-8 is code point order, not a language's
// alphabetical order: "Z" sorts before "a". The result is equal exactly when textEquals() is true,
// as sorted containers need.
std::strong_ordering textCompare(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) return a.compare(b) <=> 0;
    return nfc(a).compare(nfc(b)) <=> 0;
}

namespace {

struct HashKey {
    std::uint64_t k0, k1;
};

// Drawn once per process, so hashes agree within a run but can differ in the next; they must not
// be stored or sent elsewhere. Each 64-bit half is joined from two 32-bit draws.
const HashKey& hashKey() {
    static const HashKey key = [] {
        std::random_device device;
        auto draw = [&] { return (std::uint64_t(device()) << 32) ^ device(); };
        return HashKey{draw(), draw()};
    }();
    return key;
}

// `b` must lie between 1 and 63, since a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
        v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    }
    // One round for each word is the "1" in SipHash-1-3; the three closing rounds in keyedHash()
    // are the "3".
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

}  // namespace

// SipHash-1-3, the keyed hash language runtimes use for their hashed tables against collisions
// prepared in advance; eight bytes at a time (tables of a project's rows hash every id again with
// each copy).
std::size_t keyedHash(std::string_view bytes) {
    const HashKey& key = hashKey();
    SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
               key.k1 ^ 0x7465646279746573ULL};
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 8; p += 8, left -= 8) {
        std::uint64_t word;
        // memcpy reads the word at any alignment. It takes the host's byte order, so the same key
        // and text hash differently on machines of different endianness.
        std::memcpy(&word, p, 8);
        s.absorb(word);
    }
    // The final word holds the length modulo 256 in its top byte and the zero to seven leftover
    // bytes. For 11 bytes, one full word is absorbed first, then 11 << 56 combined with the last
    // three. The length keeps texts apart that differ just in trailing zero bytes.
    std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
    if (left) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, left);
        last |= word;
    }
    s.absorb(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return static_cast<std::size_t>(s.v0 ^ s.v1 ^ s.v2 ^ s.v3);
}

// Must follow textEquals(): equal texts need equal hashes, so non-ASCII text is normalised before
// hashing. Changing one without the other breaks lookups in hashed containers.
std::size_t textHash(std::string_view text) {
    if (isASCII(text)) return keyedHash(text);
    return keyedHash(nfc(text));
}

std::string lowercased(std::string_view text) {
    // Invalid UTF-8 keeps its bytes, so that two different broken texts never map to one.
    if (isASCII(text) || !isValidUTF8(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = toUnicode(text);
    // The root locale keeps the result independent of the user's language; Turkish rules, for
    // instance, would map "I" to a dotless i.
    u.toLower(icu::Locale::getRoot());
    return toUTF8(u);
}

// Malformed text has only its ASCII letters changed. Otherwise full Unicode mapping applies, and
// the result can be longer in characters than the input: "ß" becomes "SS".
std::string uppercased(std::string_view text) {
    if (!isValidUTF8(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    icu::UnicodeString u = toUnicode(text);
    u.toUpper(icu::Locale::getRoot());
    return toUTF8(u);
}

// Both sides are composed first, so accents match however they were typed, then case-folded.
// Folding goes further than lowercasing: "ß" folds to "ss", so "STRASSE" is found in "Straße". An
// empty needle is found in any text.
bool containsIgnoringCase(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    icu::UnicodeString h = toUnicode(nfc(text));
    icu::UnicodeString n = toUnicode(nfc(needle));
    h.foldCase();
    n.foldCase();
    return h.indexOf(n) >= 0;
}

// ---------------------------------------------------------------------------------------------------

const CharacterSet& CharacterSet::whitespacesAndNewlines() {
    // The separator class Z covers spaces and the line and paragraph separators but not tab, line
    // feed or carriage return, which Unicode counts as controls; hence the added range. The
    // doubled backslashes leave the escapes for ICU's pattern parser.
    static const CharacterSet set = makeSet(u"[[:Z:][\\u0009-\\u000D\\u0085]]");
    return set;
}
const CharacterSet& CharacterSet::newlines() {
    static const CharacterSet set = makeSet(u"[\\u000A-\\u000D\\u0085\\u2028\\u2029]");
    return set;
}
const CharacterSet& CharacterSet::letters() {
    static const CharacterSet set = makeSet(u"[[:L:][:M:]]");
    return set;
}
const CharacterSet& CharacterSet::alphanumerics() {
    static const CharacterSet set = makeSet(u"[[:L:][:M:][:N:]]");
    return set;
}
const CharacterSet& CharacterSet::controlCharacters() {
    static const CharacterSet set = makeSet(u"[[:Cc:][:Cf:]]");
    return set;
}
const CharacterSet& CharacterSet::illegalCharacters() {
    // Matches code points that Unicode 3.2 had not yet assigned, as well as the noncharacters, so
    // characters added in later Unicode versions count as illegal here.
    static const CharacterSet set = makeSet(u"[[:^Age=3.2:][:Noncharacter_Code_Point:]]");
    return set;
}

// Takes each code point literally and skips malformed bytes. "[a-z]" gives five members here,
// brackets and hyphen included, while fromPattern() reads the same text as the 26 letters.
CharacterSet CharacterSet::characters(std::string_view chars) {
    auto impl = std::make_shared<Impl>();
    std::size_t i = 0;
    while (i < chars.size()) {
        UChar32 c = nextCodePoint(chars, i);
        if (c >= 0) impl->set.add(c);
    }
    impl->set.freeze();
    return CharacterSet(std::move(impl));
}

CharacterSet CharacterSet::fromPattern(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto impl = std::make_shared<Impl>();
    impl->set.applyPattern(toUnicode(pattern), status);
    if (U_FAILURE(status)) throw RunError::message("Invalid character set pattern: " + std::string(pattern));
    impl->set.freeze();
    return CharacterSet(std::move(impl));
}

CharacterSet CharacterSet::united(const CharacterSet& other) const {
    auto impl = std::make_shared<Impl>();
    // A frozen set cannot be modified, so the new set starts from a thawed clone. Neither operand
    // changes.
    std::unique_ptr<icu::UnicodeSet> thawed(impl_->set.cloneAsThawed());
    impl->set = *thawed;
    impl->set.addAll(other.impl_->set);
    impl->set.freeze();
    return CharacterSet(std::move(impl));
}

CharacterSet CharacterSet::inverted() const {
    auto impl = std::make_shared<Impl>();
    std::unique_ptr<icu::UnicodeSet> thawed(impl_->set.cloneAsThawed());
    impl->set = *thawed;
    // The complement is taken over the whole range U+0000 to U+10FFFF.
    impl->set.complement();
    impl->set.freeze();
    return CharacterSet(std::move(impl));
}

bool CharacterSet::contains(char32_t codePoint) const { return impl_->set.contains(static_cast<UChar32>(codePoint)); }

std::string trimmed(std::string_view text) { return trimmingCharacters(text, CharacterSet::whitespacesAndNewlines()); }

// Strips whole code points from both ends and stops at the first non-member or malformed byte. The
// backward scan never passes `begin`, so text made up of members alone gives an empty string.
std::string trimmingCharacters(std::string_view text, const CharacterSet& set) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        UChar32 c = nextCodePoint(text, next);
        if (c < 0 || !set.contains(static_cast<char32_t>(c))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t previous = end;
        UChar32 c = previousCodePoint(text, previous);
        if (c < 0 || !set.contains(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return std::string(text.substr(begin, end - begin));
}

// ---------------------------------------------------------------------------------------------------

std::size_t length(std::string_view text) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 c = nextCodePoint(text, i);
        // Code points from U+10000 up take a surrogate pair, so "a😀" has length 3. A malformed
        // sequence decodes as negative and counts as one unit.
        units += (c >= 0x10000) ? 2 : 1;
    }
    return units;
}

Utf16Range wholeStringNSRange(std::string_view text) { return {0, length(text)}; }

// Converts a range in UTF-16 units to bytes without splitting a code point. A start inside a
// surrogate pair takes in the whole character, an end inside one leaves it out: in "a😀b", location
// 2 with length 2 gives "😀b", and location 0 with length 2 gives "a". A location past the end
// gives an empty string.
std::string substring(std::string_view text, Utf16Range range) {
    if (!range.found()) return {};
    std::size_t units = 0;
    std::size_t i = 0;
    std::size_t begin = text.size();
    // Caps the end at notFound when location plus length would pass it, so the sum cannot wrap
    // round; such a range runs to the end of the text.
    std::size_t endUnit = range.length > Utf16Range::notFound - range.location ? Utf16Range::notFound : range.end();
    bool started = false;
    while (i < text.size()) {
        std::size_t start = i;
        UChar32 c = nextCodePoint(text, i);
        std::size_t width = (c >= 0x10000) ? 2 : 1;
        if (!started && units + width > range.location) {
            begin = start;
            started = true;
        }
        if (units + width > endUnit) return std::string(text.substr(begin, start - begin));
        units += width;
    }
    return started ? std::string(text.substr(begin)) : std::string();
}

// ---------------------------------------------------------------------------------------------------

std::size_t graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    Graphemes g(text);
    return g.boundaries().size() - 1;
}

std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    Graphemes g(text);
    auto b = g.boundaries();
    for (std::size_t k = 1; k < b.size(); ++k) out.emplace_back(text.substr(b[k - 1], b[k] - b[k - 1]));
    return out;
}

std::string substringTo(std::string_view text, std::size_t count) {
    if (text.empty()) return {};
    Graphemes g(text);
    auto b = g.boundaries();
    // Three characters have four boundaries: a count of 2 cuts at b[2], while 3 or more returns
    // the whole text.
    if (count + 1 >= b.size()) return std::string(text);
    return std::string(text.substr(0, b[count]));
}

// ---------------------------------------------------------------------------------------------------

std::string removingPrefix(std::string_view text, std::string_view prefix) {
    // Compares bytes without normalising, so a decomposed prefix does not match composed text. One
    // occurrence at most is removed.
    if (text.substr(0, prefix.size()) == prefix) return std::string(text.substr(prefix.size()));
    return std::string(text);
}

// The first code point of each grapheme cluster decides for the whole cluster. With "e" in the
// set, "e" plus U+0301 is replaced once, accent included, and a CR LF pair likewise gives a single
// replacement.
std::string replacingCharacters(std::string_view text, const CharacterSet& set, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    for (const std::string& g : graphemes(text)) {
        std::size_t i = 0;
        UChar32 c = nextCodePoint(g, i);
        if (c >= 0 && set.contains(static_cast<char32_t>(c)))
            out.append(replacement);
        else
            out.append(g);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------

std::optional<std::string> addingPercentEncodingForCharactersIn(std::string_view text, const CharacterSet& toEncode) {
    return percentEncode(text, toEncode, true);
}

std::optional<std::string> addingPercentEncodingWithAllowedCharacters(std::string_view text, const CharacterSet& allowed) {
    return percentEncode(text, allowed, false);
}

std::optional<std::string> removingPercentEncoding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both hex digits must be present: "%41" passes with i = 0 and size 3, "%4" does not.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]);
        int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Escapes can spell any bytes, so the check waits for the whole result: "%C3%A9" is accepted,
    // "%C3" alone is not.
    if (!isValidUTF8(out)) return std::nullopt;
    return out;
}

// Escapes byte by byte and so never fails, unlike percentEncode(); malformed bytes are escaped as
// they are. With `normalize` set, canonically equal texts encode alike.
std::string encodeURIComponent(std::string_view text, bool normalize) {
    std::string source = normalize ? nfc(text) : std::string(text);
    std::string out;
    out.reserve(source.size());
    for (char ch : source) {
        auto c = static_cast<unsigned char>(ch);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
        if (unreserved)
            out += static_cast<char>(c);
        else
            appendEscaped(out, c);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------

std::string appendingPathComponent(std::string_view path, std::string_view component) {
    // An empty side returns the other unchanged. Otherwise exactly one slash joins them: "a//" and
    // "/b" give "a/b", and the root "/" keeps its slash, so "/" and "b" give "/b".
    if (path.empty()) return std::string(component);
    if (component.empty()) return std::string(path);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    std::string out(path);
    if (out.back() != '/') out += '/';
    out.append(component);
    return out;
}

std::string lastPathComponent(std::string_view path) {
    if (path.empty()) return {};
    // Trailing slashes are ignored: "/a/b//" gives "b". A path of slashes alone gives "/".
    std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return "/";
    std::string_view trimmedPath = path.substr(0, end + 1);
    std::size_t slash = trimmedPath.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmedPath : trimmedPath.substr(slash + 1));
}

std::string pathExtension(std::string_view path) {
    std::string last = lastPathComponent(path);
    std::size_t dot = last.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".profile" has none, while "a.tar.gz"
    // gives "gz".
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> out;
    if (path.empty()) return out;
    if (path.front() == '/') out.emplace_back("/");
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > i) out.emplace_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    bool onlySlashes = path.find_first_not_of('/') == std::string_view::npos;
    // A trailing slash is reported as its own last component, so "/a//b/" gives "/", "a", "b",
    // "/". For slashes alone the leading entry already stands for the root.
    if (path.back() == '/' && !onlySlashes) out.emplace_back("/");
    return out;
}

// Works on the text alone and does not look at the file system, so symbolic links stay unresolved.
// "/a/./b/../c" becomes "/a/c", and ".." at the root is dropped. A relative path keeps its "..":
// "a/../b" stays as it is.
std::string standardizingPath(std::string_view path) {
    if (path.empty()) return {};
    bool absolute = path.front() == '/';
    std::vector<std::string_view> kept;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view c = path.substr(i, slash - i);
        i = slash + 1;
        if (c.empty() || c == ".") continue;
        if (c == ".." && absolute) {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(c);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) out += '/';
        out.append(kept[k]);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------

namespace {
// Reads the leading digits of each dotted part, and a part without any counts as 0. Trailing zeros
// are dropped so that "1.2" and "1.2.0" both become {1, 2}; "3.1-beta" becomes {3, 1}.
std::vector<std::uint64_t> versionNumbers(std::string_view version) {
    std::string t = trimmed(version);
    std::vector<std::uint64_t> out;
    std::size_t i = 0;
    while (true) {
        std::size_t dot = t.find('.', i);
        std::string_view part = std::string_view(t).substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        std::uint64_t n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') break;
            // Saturates before n * 10 + 9 could wrap, and stays at the maximum for any further
            // digits.
            n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        out.push_back(n);
        if (dot == std::string::npos) break;
        i = dot + 1;
    }
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}
}  // namespace

bool isVersionGreaterOrEqual(std::string_view version, std::string_view to) {
    // Vectors compare number by number, so "1.10" ranks above "1.9", unlike in a string
    // comparison.
    return versionNumbers(version) >= versionNumbers(to);
}

// Gives the same bytes for either argument order, since the smaller NFC form goes first. Its
// length leads as eight big-endian bytes and marks where the second text starts; without it ("ab",
// "c") and ("a", "bc") would both come out as "abc".
std::vector<std::uint8_t> textPairBytes(std::string_view left, std::string_view right) {
    std::string a = nfc(left);
    std::string b = nfc(right);
    if (b < a) std::swap(a, b);
    std::vector<std::uint8_t> out;
    out.reserve(8 + a.size() + b.size());
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(a.size() >> shift));
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace fundix
