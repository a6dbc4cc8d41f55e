#pragma once
// The hosting services that keep a project's Git repository.

#include <array>
#include <optional>
#include <string_view>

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

void encodeJson(fundix::Encoder& e, VCSProvider provider);
VCSProvider decodeJson(const fundix::Decoder& d, fundix::Tag<VCSProvider>);

}  // namespace tessel
