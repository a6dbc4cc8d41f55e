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

// Whether `V` is a named case of its enumeration: the compiler spells a named case by its name and
// any other value as a cast, "(E)3".
template <auto V>
constexpr bool isNamedCase() {
    constexpr std::string_view signature = __PRETTY_FUNCTION__;
    constexpr auto at = signature.rfind("V = ");
    static_assert(at != std::string_view::npos, "the compiler's spelling of a template argument is not the one expected");
    return signature[at + 4] != '(';
}

// Whether the cases of `E` are exactly 0 ..< N, one per text of a table of N: a case added without
// its text would read past the table, a text without its case would never be met.
template <class E, std::size_t... I>
constexpr bool casesAre(std::index_sequence<I...>) {
    return (isNamedCase<static_cast<E>(I)>() && ...) && !isNamedCase<static_cast<E>(sizeof...(I))>();
}

}  // namespace detail

// The enumeration's case count is tied to its table: a table shorter or longer than the enumeration
// makes it no `TextCases`, so no member of the interface compiles for it.
template <class E>
concept TextCases = std::is_enum_v<E> && requires(E e) { caseTexts(e).texts; } &&
                    detail::casesAre<E>(std::make_index_sequence<std::tuple_size_v<decltype(caseTexts(E{}).texts)>>());

template <TextCases E>
inline constexpr auto caseTextTable = caseTexts(E{});

template <TextCases E>
constexpr std::string_view stringValue(E c) {
    return caseTextTable<E>.texts[static_cast<std::size_t>(c)];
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
