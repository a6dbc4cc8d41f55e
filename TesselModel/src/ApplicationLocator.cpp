#include "tesselmodel/ApplicationLocator.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include <fundix/Coding.h>

namespace tessel {

namespace fs = std::filesystem;

std::vector<fs::path> FolderApplicationLocator::defaultFolders(const fundix::EnvironmentLookup& environment) {
    std::vector<fs::path> folders;
    if (const auto list = environment("TESSEL_APPLICATIONS_PATH"); list && !list->empty()) {
        std::string_view rest(*list);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            auto part = rest.substr(0, colon);
            if (!part.empty()) folders.emplace_back(part);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
        return folders;
    }
    if (const auto data = environment("XDG_DATA_HOME"); data && !data->empty())
        folders.push_back(fs::path(*data) / "tessel" / "Applications");
    else if (const auto home = environment("HOME"); home && !home->empty())
        folders.push_back(fs::path(*home) / ".local" / "share" / "tessel" / "Applications");
    folders.emplace_back("/opt/tessel/Applications");
    return folders;
}

std::vector<InstalledApplication> FolderApplicationLocator::applications(std::string_view bundleId) const {
    std::vector<InstalledApplication> found;
    for (const auto& folder : folders_) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            auto info = it->path() / "Contents" / "Info.json";
            std::ifstream in(info);
            if (!in) continue;
            // Extracting through the stream turns a read failure (a folder named like the file)
            // into a failed stream; iterating the buffer would throw instead.
            std::ostringstream buffer;
            if (!(buffer << in.rdbuf())) continue;
            std::string text = std::move(buffer).str();
            fundix::Json json;
            try {
                json = fundix::parseJson(text);
            } catch (const fundix::DecodingError&) {
                continue;
            }
            if (!json.is_object()) continue;
            auto id = json.find("CFBundleIdentifier");
            if (id == json.end() || !id->is_string() || id->get<std::string>() != bundleId) continue;
            InstalledApplication app{it->path(), std::nullopt};
            if (auto v = json.find("CFBundleShortVersionString"); v != json.end() && v->is_string()) app.shortVersion = v->get<std::string>();
            found.push_back(std::move(app));
        }
    }
    return found;
}

namespace {
std::mutex locatorMutex;
std::shared_ptr<const ApplicationLocator>& currentLocator() {
    static std::shared_ptr<const ApplicationLocator> locator;
    return locator;
}
}  // namespace

std::shared_ptr<const ApplicationLocator> defaultApplicationLocator() {
    std::lock_guard lock(locatorMutex);
    auto& locator = currentLocator();
    if (!locator) locator = std::make_shared<FolderApplicationLocator>(FolderApplicationLocator::defaultFolders());
    return locator;
}

void setDefaultApplicationLocator(std::shared_ptr<const ApplicationLocator> locator) {
    std::lock_guard lock(locatorMutex);
    currentLocator() = std::move(locator);
}

}  // namespace tessel
