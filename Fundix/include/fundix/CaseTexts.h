#pragma once
// Enumerations whose cases stand for fixed texts: the keys of a coded record and the names of a
// record's kinds. The owner lists the texts once, in case order, in a function found next to the
// enumeration (a friend inside the class that nests it, or a function of its namespace):
//
//     enum class CodingKeys { token, expirationDate };
//     friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("token", "expirationDate"); }
//
// and every such enumeration then has the same small interface:
//   - `stringValue(c)` (also `rawValue(c)`): the case's text;
//   - `caseOfText<E>(text)`: the case whose text is exactly `text`, none for any other text;
//   - `intValue(c)` and `caseOfInt<E>(i)`: none; these keys have no integer form;
//   - `allCases<E>()`: every case in order, only where the table is made with `listedTexts`.
//
// Standard library only and all constexpr, so that a header declaring a key set stays light and
// the libraries that link no project library (the IPC client) can use it too.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace fundix {

template <std::size_t N>
struct CaseTextTable {
    std::array<std::string_view, N> texts;
    bool listed = false;  // whether `allCases` lists the cases
};

// The texts of a case enumeration, in case order.
template <class... S>
constexpr CaseTextTable<sizeof...(S)> texts(const S&... text) {
    return {{std::string_view(text)...}, false};
}
// The same, for an enumeration that also lists all its cases.
template <class... S>
constexpr CaseTextTable<sizeof...(S)> listedTexts(const S&... text) {
    return {{std::string_view(text)...}, true};
}

namespace detail {

// The compiler's spelling of the values `V`: a named case by its name, any other value as a cast,
// "(E)3", in a list "V = {…, …}".
template <auto... V>
constexpr std::string_view spelledValues() {
    return __PRETTY_FUNCTION__;
}

// Whether, of the values spelt in `signature`, exactly the first `named` are named cases.
constexpr bool firstAreNamed(std::string_view signature, std::size_t named) {
    const auto list = signature.find("V = {");
    if (list == std::string_view::npos) return false;
    std::size_t item = 0;
    int depth = 0;
    bool atItem = true;
    for (std::size_t i = list + 5; i < signature.size(); ++i) {
        const char c = signature[i];
        if (atItem) {
            if ((c == '(') == (item < named)) return false;
            atItem = false;
        }
        if (c == '<' || c == '(') ++depth;
        if (c == '>' || c == ')') --depth;
        if (depth != 0) continue;
        if (c == '}') return true;
        if (c == ',') {
            ++item;
            atItem = true;
            ++i;  // the blank after the comma
        }
    }
    return false;
}

// How far past the table, and below 0, a named case is looked for. All values of an enumeration
// cannot be walked; each further value costs compile time in every file that uses the table.
inline constexpr int caseWindow = 16;

// Whether the cases of `E` are exactly 0 ..< N, one per text of a table of N: a case added without
// its text would read past the table, a text without its case would never be met. A case given a
// value of its own that leaves a gap (`z = 3` after two cases, `m = -1` before them) is found within
// `caseWindow` of the table; one further away is not, but `stringValue` never reads past the table.
template <class E, std::size_t N, std::size_t... I>
constexpr bool casesAre(std::index_sequence<I...>) {
    // 0 ..< N + caseWindow, then -1 down to -caseWindow.
    constexpr auto value = [](std::size_t i) {
        const auto at = static_cast<long long>(i), above = static_cast<long long>(N) + caseWindow;
        return at < above ? at : above - 1 - at;
    };
    return firstAreNamed(spelledValues<static_cast<E>(value(I))...>(), N);
}

}  // namespace detail

// The enumeration's case count is tied to its table: a table shorter or longer than the enumeration
// makes it no `TextCases`, so no member of the interface compiles for it.
template <class E>
concept TextCases = std::is_enum_v<E> && requires(E e) { caseTexts(e).texts; } &&
                    detail::casesAre<E, std::tuple_size_v<decltype(caseTexts(E{}).texts)>>(
                        std::make_index_sequence<std::tuple_size_v<decltype(caseTexts(E{}).texts)> + 2 * detail::caseWindow>());

template <TextCases E>
inline constexpr auto caseTextTable = caseTexts(E{});

// A value that is no case of the table (one cast from a number) has no text: the empty one.
template <TextCases E>
constexpr std::string_view stringValue(E c) {
    const auto index = static_cast<std::size_t>(c);
    return index < caseTextTable<E>.texts.size() ? caseTextTable<E>.texts[index] : std::string_view();
}
template <TextCases E>
constexpr std::string_view rawValue(E c) {
    return stringValue(c);
}

template <TextCases E>
constexpr std::optional<E> caseOfText(std::string_view text) {
    const auto& table = caseTextTable<E>.texts;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

template <TextCases E>
constexpr std::optional<int> intValue(E) {
    return std::nullopt;
}
template <TextCases E>
constexpr std::optional<E> caseOfInt(int) {
    return std::nullopt;
}

template <TextCases E>
    requires(caseTextTable<E>.listed)
constexpr auto allCases() {
    std::array<E, caseTextTable<E>.texts.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = static_cast<E>(i);
    return cases;
}

// The usual description of a coding key, named after its type: `CodingKeys(stringValue: "token", intValue: nil)`.
template <TextCases E>
std::string keyDescription(E c, std::string_view typeName = "CodingKeys") {
    return std::string(typeName).append("(stringValue: \"").append(stringValue(c)).append("\", intValue: nil)");
}

}  // namespace fundix
