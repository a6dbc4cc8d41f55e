#pragma once
// One row per key set for the key-set tests of each library: the set's texts in case order, checked
// against the texts expected, and its construction from a text (only the exact text of a case makes
// that case; near misses and integers make none).
//
//     const KeySetRow rows[] = {
//         keySetRow<Token::CodingKeys>("Token", {"token", "expirationDate"}),
//     };
//     for (const auto& row : rows) checkKeySet(row);

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/CaseTexts.h>
#include <gtest/gtest.h>

namespace testsupport {

struct KeySetRow {
    const char* name;
    std::vector<std::string> texts;     // the set's own, in case order
    std::vector<std::string> expected;  // what the coded form uses
    // Whether `text` makes a case whose text is `text` again.
    std::function<bool(std::string_view)> makesItsCase;
    // Whether any integer makes a case or any case has an integer value.
    bool hasIntegers;
};

// The texts of a key set, in case order.
template <class K>
std::vector<std::string> caseTextsOf() {
    std::vector<std::string> texts;
    for (auto text : fundix::caseTextTable<K>.texts) texts.emplace_back(text);
    return texts;
}

template <class K>
KeySetRow keySetRow(const char* name, std::vector<std::string> expected) {
    bool integers = fundix::caseOfInt<K>(0) || fundix::caseOfInt<K>(1) || fundix::caseOfInt<K>(-1);
    for (std::size_t i = 0; i < fundix::caseTextTable<K>.texts.size(); ++i) integers = integers || fundix::intValue(static_cast<K>(i));
    return {name, caseTextsOf<K>(), std::move(expected),
            [](std::string_view text) {
                auto key = fundix::caseOfText<K>(text);
                return key && fundix::stringValue(*key) == text;
            },
            integers};
}

inline void checkKeySet(const KeySetRow& row) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.texts, row.expected);
    for (const auto& text : row.expected) {
        EXPECT_TRUE(row.makesItsCase(text)) << text;
        std::string otherCase = text;
        otherCase[0] = static_cast<char>(std::isupper(static_cast<unsigned char>(text[0])) ? std::tolower(static_cast<unsigned char>(text[0]))
                                                                                           : std::toupper(static_cast<unsigned char>(text[0])));
        for (const std::string& miss : {otherCase, text + " ", " " + text, text.substr(0, text.size() - 1)}) {
            if (std::find(row.expected.begin(), row.expected.end(), miss) != row.expected.end()) continue;  // "2way" has no other case
            EXPECT_FALSE(row.makesItsCase(miss)) << "near miss \"" << miss << "\"";
        }
    }
    EXPECT_FALSE(row.makesItsCase("")) << "the empty text";
    EXPECT_FALSE(row.hasIntegers) << "keys have no integer form";
}

}  // namespace testsupport
