#include "tesselsketchplugin/PluginBundle.h"

#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

namespace tesselsketchplugin {

namespace {

std::mutex bundleMutex;
std::optional<std::filesystem::path> resourcesOverride;

std::filesystem::path libraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    auto library = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path(info.dli_fname).parent_path() : library.parent_path();
}

// A resource name is one plain file name: never a path, never a way out of the folder.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<std::filesystem::path> regularFile(const std::filesystem::path& path) {
    std::error_code ec;
    // The resources are the package's own files; a link or a folder under a resource's name is not one.
    auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
    return path;
}

}  // namespace

const ImageResource ImageResource::bothChanged{"bothChanged"};
const ImageResource ImageResource::broken{"broken"};
const ImageResource ImageResource::conflict{"conflict"};
const ImageResource ImageResource::modified{"modified"};
const ImageResource ImageResource::notTracked{"notTracked"};
const ImageResource ImageResource::outdated{"outdated"};
const ImageResource ImageResource::tessel24{"tessel-24"};
const ImageResource ImageResource::tessel64{"tessel-64"};

std::optional<Image> ImageResource::image() const { return PluginBundle::image(name); }

std::filesystem::path PluginBundle::packageFolder() {
    static const std::filesystem::path folder = libraryFolder();
    return folder;
}

std::optional<tesseloverlay::Json> PluginBundle::infoDictionary() {
    auto file = regularFile(packageFolder() / kInfoFileName);
    if (!file) return std::nullopt;
    std::ifstream in(*file, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (!in && !in.eof()) return std::nullopt;
    auto info = tesseloverlay::Json::parse(text, nullptr, false);
    if (info.is_discarded() || !info.is_object()) return std::nullopt;
    return info;
}

std::filesystem::path PluginBundle::resourcesFolder() {
    {
        std::lock_guard lock(bundleMutex);
        if (resourcesOverride) return *resourcesOverride;
    }
    return packageFolder() / "Resources";
}

void PluginBundle::setResourcesFolder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(bundleMutex);
    resourcesOverride = std::move(folder);
}

std::optional<Image> PluginBundle::image(std::string_view name) {
    if (!isPlainName(name)) return std::nullopt;
    auto folder = resourcesFolder();
    for (const char* extension : {".svg", ".png"}) {
        if (auto file = regularFile(folder / (std::string(name) + extension))) return Image{std::string(name), file->string()};
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> PluginBundle::interfaceFile(std::string_view name) {
    if (!isPlainName(name)) return std::nullopt;
    return regularFile(resourcesFolder() / (std::string(name) + ".json"));
}

}  // namespace tesselsketchplugin
