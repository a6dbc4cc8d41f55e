#pragma once
// The hosting services that keep a project's Git repository.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/Coding.h>

#include "tesselmodel/RawValue.h"

namespace tessel {

enum class VCSProvider { tessel, bitbucket, bbserver, github, githubenterprise, azure, gitlab, gitlabonprem };

inline constexpr std::array<VCSProvider, 8> allVCSProviders{
    VCSProvider::tessel, VCSProvider::bitbucket,        VCSProvider::bbserver, VCSProvider::github,
    VCSProvider::githubenterprise, VCSProvider::azure, VCSProvider::gitlab,   VCSProvider::gitlabonprem};

// "vsts" for Azure DevOps; every other raw value is the case's name.
std::string_view rawValue(VCSProvider provider);
template <>
std::optional<VCSProvider> fromRawValue<VCSProvider>(std::string_view text);
inline std::string_view description(VCSProvider provider) { return rawValue(provider); }

// The provider family ("Bitbucket" for both Bitbucket variants, ...).
std::string_view group(VCSProvider provider);
std::string_view displayName(VCSProvider provider);
// The name of the image the application's resources provide for the provider.
std::string_view displayImageName(VCSProvider provider);

// An image of the application's resources: its name and the file that holds it, for the host to
// show. The model's images are small drawings of our own, installed with the library.
struct ResourceImage {
    std::string name;
    std::filesystem::path file;
    friend bool operator==(const ResourceImage&, const ResourceImage&) = default;
};

// The provider's image, looked up anew on every call: in the folder "Resources" beside the library
// (the build tree), then in the installed data folder. A self-hosted variant shares the image of its
// cloud sibling. An image that none of the folders holds (a damaged installation) is reported to the
// assertion hook and given at the place the installation should hold it.
ResourceImage displayImage(VCSProvider provider);
// The folders searched, in order.
std::vector<std::filesystem::path> resourceFolders();

void encodeJson(fundix::Encoder& e, VCSProvider provider);
VCSProvider decodeJson(const fundix::Decoder& d, fundix::Tag<VCSProvider>);

}  // namespace tessel
