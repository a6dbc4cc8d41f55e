#pragma once
// The vocabulary of the host's notifications. The layer declares it; the host decides its use.

#include <any>
#include <optional>
#include <string>
#include <string_view>

namespace marbrel {

enum class Severity { error, warning, info };

enum class NotifyTab { info };
std::string_view rawValue(NotifyTab tab);
// The case whose raw value is exactly `text`.
std::optional<NotifyTab> notifyTabFromRawValue(std::string_view text);

enum class NotifyAttributeKey { amazonFile };
std::string_view rawValue(NotifyAttributeKey key);
std::optional<NotifyAttributeKey> notifyAttributeKeyFromRawValue(std::string_view text);

// A value of any type for a tab of the notification; made whole, never changed.
class NotifyAttribute {
public:
    NotifyAttribute(std::any value, NotifyTab tab) : value_(std::move(value)), tab_(tab) {}
    // A copy of the value; empty when none was given.
    std::any value() const { return value_; }
    NotifyTab tab() const { return tab_; }

private:
    std::any value_;
    NotifyTab tab_;
};

}  // namespace marbrel
