/*
 * Describes the login providers through one table and finds their images in the installation. The
 * name functions and the JSON conversion read that table. displayImage takes an image name from it
 * and tries the folders from resourceFolders in turn, which are located relative to the binary
 * holding this code.
 */
#include "tesselmodel/VCSProvider.h"

#include <dlfcn.h>

#include <system_error>

#include <fundix/Assert.h>

#include "CodingSupport.h"

namespace tessel {
namespace {

struct ProviderRow {
    VCSProvider provider;
    std::string_view raw, group, displayName, image;
};

// Rows are picked by the enum's integer value, so they must stand in the order of the enumerators.
// The raw text can differ from the enumerator, as azure is "vsts", and hosted and self-run
// variants share a group and an image.
constexpr std::array<ProviderRow, 8> rows{{
    {VCSProvider::tessel, "tessel", "Tessel", "Tessel", "tessel_as_login_provider"},
    {VCSProvider::bitbucket, "bitbucket", "Bitbucket", "Bitbucket", "bitbucket_as_login_provider"},
    {VCSProvider::bbserver, "bbserver", "Bitbucket", "Bitbucket Server", "bitbucket_as_login_provider"},
    {VCSProvider::github, "github", "GitHub", "GitHub", "github_as_login_provider"},
    {VCSProvider::githubenterprise, "githubenterprise", "GitHub", "GitHub Enterprise", "github_as_login_provider"},
    {VCSProvider::azure, "vsts", "Azure DevOps", "Azure DevOps", "azure_as_login_provider"},
    {VCSProvider::gitlab, "gitlab", "GitLab", "GitLab", "gitlab_as_login_provider"},
    {VCSProvider::gitlabonprem, "gitlabonprem", "GitLab", "GitLab On-Premises", "gitlab_as_login_provider"},
}};

const ProviderRow& row(VCSProvider p) { return rows[static_cast<std::size_t>(p)]; }

}  // namespace

std::string_view rawValue(VCSProvider provider) { return row(provider).raw; }
std::string_view group(VCSProvider provider) { return row(provider).group; }
std::string_view displayName(VCSProvider provider) { return row(provider).displayName; }
std::string_view displayImageName(VCSProvider provider) { return row(provider).image; }

namespace {

namespace fs = std::filesystem;

fs::path libraryFolder() {
    Dl_info info{};
    // Looks up the binary that contains this very function, which is the shared library, or the
    // program itself when linked statically. An empty path means it could not be determined.
    if (::dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    // Resolves links so that resources are sought beside the real binary; if that fails, the
    // reported path is used as it is.
    auto library = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path(info.dli_fname).parent_path() : library.parent_path();
}

// A resource is a regular file of the installation: a link or a folder under its name is not one.
bool isResource(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself instead of its target, and the error code keeps a
    // missing file from throwing.
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

}  // namespace

std::vector<std::filesystem::path> resourceFolders() {
    // Worked out once, on the first call, and reused afterwards.
    static const fs::path library = libraryFolder();
    // The order is the search order: displayImage takes the first folder that has the image.
    return {library / "Resources", (library / TESSEL_MODEL_RESOURCES_FROM_LIBRARY).lexically_normal()};
}

ResourceImage displayImage(VCSProvider provider) {
    const std::string name(displayImageName(provider));
    const auto folders = resourceFolders();
    for (const auto& folder : folders)
        if (auto file = folder / (name + ".svg"); isResource(file)) return {name, file};
    FUNDIX_ASSERT(false, "The image " + name + " is missing from the installation");
    // Where the assertion lets execution go on, the caller gets a path in the last folder although
    // no such resource was found there.
    return {name, folders.back() / (name + ".svg")};
}

template <>
std::optional<VCSProvider> fromRawValue<VCSProvider>(std::string_view text) {
    for (const auto& r : rows)
        if (r.raw == text) return r.provider;
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, VCSProvider provider) { e.encode(rawValue(provider)); }

VCSProvider decodeJson(const fundix::Decoder& d, fundix::Tag<VCSProvider>) {
    std::string text = d.decode<std::string>();
    if (auto p = fromRawValue<VCSProvider>(text)) return *p;
    d.throwDataCorrupted("Cannot initialize VCSProvider from an invalid String value");
}

}  // namespace tessel
