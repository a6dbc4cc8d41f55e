#pragma once
// Finding installed applications by bundle identifier. An application bundle is a folder holding
// "Contents/Info.json" with at least "CFBundleIdentifier" and usually "CFBundleShortVersionString".

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/Environment.h>

namespace tessel {

struct InstalledApplication {
    std::filesystem::path bundle;
    // The bundle's "CFBundleShortVersionString", when it has one.
    std::optional<std::string> shortVersion;

    friend bool operator==(const InstalledApplication&, const InstalledApplication&) = default;
};

class ApplicationLocator {
public:
    virtual ~ApplicationLocator() = default;
    // Every installed copy of the application; none is not an error.
    virtual std::vector<InstalledApplication> applications(std::string_view bundleId) const = 0;
};

// Looks at the bundles directly inside each of its folders, in the order given. Unreadable folders
// and bundles are skipped.
class FolderApplicationLocator final : public ApplicationLocator {
public:
    explicit FolderApplicationLocator(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}
    // The folders of TESSEL_APPLICATIONS_PATH (separated by ":"), or else
    // "$XDG_DATA_HOME/tessel/Applications" (~/.local/share when unset) and "/opt/tessel/Applications",
    // as the environment (the process's unless another is given) says.
    static std::vector<std::filesystem::path> defaultFolders(const fundix::EnvironmentLookup& environment = fundix::processEnvironment);

    std::vector<InstalledApplication> applications(std::string_view bundleId) const override;

private:
    std::vector<std::filesystem::path> folders_;
};

// The locator that lookups use unless given one: a FolderApplicationLocator of the default folders
// until replaced. Thread-safe.
std::shared_ptr<const ApplicationLocator> defaultApplicationLocator();
void setDefaultApplicationLocator(std::shared_ptr<const ApplicationLocator> locator);

}  // namespace tessel
