/*
 * Maps two notification enums to their fixed raw texts and back, giving nullopt for other texts.
 */
#include "marbrel/Notify.h"

namespace marbrel {

// The argument is ignored, so a further tab would also read "info".
std::string_view rawValue(NotifyTab) { return "info"; }

std::optional<NotifyTab> notifyTabFromRawValue(std::string_view text) {
    if (text == "info") return NotifyTab::info;
    return std::nullopt;
}

std::string_view rawValue(NotifyAttributeKey) { return "AmazonFileKey"; }

std::optional<NotifyAttributeKey> notifyAttributeKeyFromRawValue(std::string_view text) {
    if (text == "AmazonFileKey") return NotifyAttributeKey::amazonFile;
    return std::nullopt;
}

}  // namespace marbrel
