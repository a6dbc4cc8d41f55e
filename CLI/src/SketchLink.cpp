#include "cli/SketchLink.h"

#include <filesystem>
#include <mutex>

namespace cli {

namespace fs = std::filesystem;

fundix::URL SketchLink::sketchtoolURL() const {
    if (executableURL) return *executableURL;
    return resourcesURL.appendingPathComponent("sketchtool").appendingPathComponent("bin").appendingPathComponent("sketchtool");
}

std::optional<SketchLink> sketchLink(const fundix::URL& bundle) {
    std::error_code ec;
    fs::path root = bundle.path();
    auto resources = root / "Contents" / "Resources";
    if (!fs::is_directory(resources, ec)) return std::nullopt;
    SketchLink link{fundix::URL::fileURL(resources.string(), true), bundle, std::nullopt};
    auto auxiliary = root / "Contents" / "MacOS" / "sketchtool";
    if (fs::is_regular_file(auxiliary, ec)) link.executableURL = fundix::URL::fileURL(auxiliary.string());
    return link;
}

std::string SketchToolNotFound::description() const {
    auto text = [](const std::optional<tessel::FileInfo>& info) {
        if (!info) return std::string("none");
        return info->app.rawValue + " " + info->appVersion + " (format " + std::to_string(info->version) + ")";
    };
    return "No sketchtool found for format " + text(expected) + " to handle a document of " + text(format);
}

namespace {
std::mutex injectionMutex;
std::string& injectionVariable() {
    static std::string name = "LD_PRELOAD";
    return name;
}
}  // namespace

std::string libraryInjectionVariable() {
    std::lock_guard lock(injectionMutex);
    return injectionVariable();
}

void setLibraryInjectionVariable(std::string name) {
    std::lock_guard lock(injectionMutex);
    injectionVariable() = std::move(name);
}

}  // namespace cli
