#pragma once
// The coding key of the action encoding: a text only. Any text is a key (the "name", "arg" and
// "args" of an enumeration's case object, a struct action's member names); an integer never is, and
// a key has no integer value. The same calls as the key sets of fixed texts:
//
//     stringValue(ActionKey::name)              // "name"
//     ActionKey::caseOfText("document")         // always a key
//     ActionKey::caseOfInt(0)                   // none

#include <optional>
#include <string>
#include <string_view>

namespace store {

class ActionKey {
public:
    explicit ActionKey(std::string text) : text_(std::move(text)) {}

    // Any text makes a key; an integer none.
    static std::optional<ActionKey> caseOfText(std::string_view text) { return ActionKey(std::string(text)); }
    static std::optional<ActionKey> caseOfInt(int) { return std::nullopt; }

    // The keys of an enumeration case's object.
    static const ActionKey name;
    static const ActionKey arg;
    static const ActionKey args;

    friend std::string_view stringValue(const ActionKey& key) { return key.text_; }
    friend std::optional<int> intValue(const ActionKey&) { return std::nullopt; }
    // The usual description of a coding key: `ActionKey(stringValue: "name", intValue: nil)`.
    friend std::string keyDescription(const ActionKey& key);

    friend bool operator==(const ActionKey&, const ActionKey&) = default;

private:
    std::string text_;
};

inline const ActionKey ActionKey::name{"name"};
inline const ActionKey ActionKey::arg{"arg"};
inline const ActionKey ActionKey::args{"args"};

}  // namespace store
