#pragma once
// The font fallback of a decoded font descriptor: a font that is not installed gives way to the
// system font at the same size, so a document that names a missing font still opens with its sizes.
// Nothing installs it for a decoder yet; it is kept beside the commands for the day one does.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace graftwell {

struct MyFontDescriptor {
    static constexpr const char* attributesKey = "NSFontDescriptorAttributes";
    static constexpr const char* nameAttribute = "NSFontNameAttribute";
    static constexpr const char* sizeAttribute = "NSFontSizeAttribute";

    // What to initialise from, given what the decoder holds: std::nullopt to initialise normally from
    // the decoder (the font is available, or the decoder holds no attributes to judge by), else the
    // two attributes of the fallback: the system font's name and the decoded size (left out when the
    // decoder stored none). A name that is absent or not text counts as not available.
    static std::optional<nlohmann::ordered_json> initWithCoder(
        const nlohmann::ordered_json& decoded, const std::function<bool(std::string_view)>& isAvailable,
        const std::string& systemFontName) {
        if (!decoded.is_object() || !decoded.contains(attributesKey) || !decoded[attributesKey].is_object())
            return std::nullopt;
        nlohmann::ordered_json attributes = decoded[attributesKey];
        auto name = attributes.find(nameAttribute);
        if (name != attributes.end() && name->is_string() && isAvailable(name->get<std::string>()))
            return std::nullopt;
        nlohmann::ordered_json fallback{{nameAttribute, systemFontName}};
        if (auto size = attributes.find(sizeAttribute); size != attributes.end() && size->is_number())
            fallback[sizeAttribute] = *size;
        return fallback;
    }
};

}  // namespace graftwell
