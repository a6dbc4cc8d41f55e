#pragma once
// The plug-in's package as the views see it: its resources folder, images and interface files.

#include <filesystem>
#include <optional>
#include <string_view>

#include <tesseloverlay/Coding.h>

#include "tesselsketchplugin/EditorHost.h"

namespace tesselsketchplugin {

// The images the package carries, by name.
struct ImageResource {
    std::string_view name;
    static const ImageResource bothChanged, broken, conflict, modified, notTracked, outdated, tessel24, tessel64;
    std::optional<Image> image() const;
};

inline constexpr std::string_view kInfoFileName = "Info.json";
inline constexpr std::string_view kCFBundleIdentifierKey = "CFBundleIdentifier";

class PluginBundle {
public:
    // The folder of the plug-in's library: the package.
    static std::filesystem::path packageFolder();
    // The package's Info.json as it is on disk now; none when it is missing or no JSON object.
    static std::optional<tesseloverlay::Json> infoDictionary();

    // "Resources" in the folder of the plug-in's library, unless set.
    static std::filesystem::path resourcesFolder();
    // Points the lookups at another folder (tests); none goes back to the library's.
    static void setResourcesFolder(std::optional<std::filesystem::path> folder);

    // "<name>.svg" or "<name>.png" of the resources; none when there is no such file or the name is
    // not one plain file name.
    static std::optional<Image> image(std::string_view name);
    // "<name>.json" of the resources, under the same rules.
    static std::optional<std::filesystem::path> interfaceFile(std::string_view name);
};

}  // namespace tesselsketchplugin
