#pragma once
// Coding helpers of the model records: tables of enumeration cases and their raw texts, and objects
// started with room for their keys.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>

namespace tessel::detail {

// The case of a text-cases enumeration (key sets, kind names) whose text the decoder holds;
// corrupted data, naming `typeName`, for any other text.
template <fundix::TextCases E>
E decodeCase(const fundix::Decoder& d, std::string_view typeName) {
    if (auto c = fundix::caseOfText<E>(d.decode<std::string>())) return *c;
    d.throwDataCorrupted("Cannot initialize " + std::string(typeName) + " from an invalid String value");
}

template <class E, std::size_t N>
struct EnumTable {
    std::string_view typeName;
    std::array<std::pair<E, std::string_view>, N> entries;

    std::string_view raw(E value) const {
        for (const auto& [e, text] : entries)
            if (e == value) return text;
        return {};
    }
    std::optional<E> find(std::string_view text) const {
        for (const auto& [e, t] : entries)
            if (t == text) return e;
        return std::nullopt;
    }
    // The case of the text at the decoder's position; corrupted data when the text names none.
    E decode(const fundix::Decoder& d) const {
        std::string text = d.decode<std::string>();
        if (auto e = find(text)) return *e;
        d.throwDataCorrupted("Cannot initialize " + std::string(typeName) + " from an invalid String value");
    }
};

template <class E, class... Pairs>
constexpr auto makeEnumTable(std::string_view typeName, Pairs... pairs) {
    return EnumTable<E, sizeof...(Pairs)>{typeName, {pairs...}};
}

}  // namespace tessel::detail

namespace tessel::detail {

// Starts the encoder's object with room for `members` keys, so that writing them never moves the
// keys already written.
inline void beginObject(fundix::Encoder& e, std::size_t members) {
    e.makeObject();
    e.reserve(members);
}

}  // namespace tessel::detail
