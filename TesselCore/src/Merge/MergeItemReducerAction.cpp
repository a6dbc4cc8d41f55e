#include "tesselcore/Merge/MergeItemReducerAction.h"

#include <store/ActionCoding.h>

namespace tesselcore {

STORE_ACTION_DEFINE(MergeItemEffect)
STORE_ACTION_DEFINE(MergeItemReducerAction)

std::string_view stringValue(MergeItemEffect::CodingKeys key) { return key == MergeItemEffect::CodingKeys::action ? "action" : "fileId"; }

std::optional<MergeItemEffect::CodingKeys> mergeItemEffectCodingKey(std::string_view text) {
    if (text == "action") return MergeItemEffect::CodingKeys::action;
    if (text == "fileId") return MergeItemEffect::CodingKeys::fileId;
    return std::nullopt;
}

std::string description(MergeItemEffect::CodingKeys key) {
    return "CodingKeys(stringValue: \"" + std::string(stringValue(key)) + "\", intValue: nil)";
}

}  // namespace tesselcore
