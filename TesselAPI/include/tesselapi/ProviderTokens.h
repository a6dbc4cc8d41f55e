#pragma once
// The hosting providers' tokens as the client stores them for git: the item type code of each
// provider, whether its token lasts without end, and where the service's answers carry it.

#include <string_view>

#include <fundix/KeychainTypeAttr.h>
#include <tesselmodel/VCSProvider.h>

namespace tesselapi {

// The type code of the provider's token item ("__GH" for GitHub, "_BBS" for Bitbucket Server, ...).
fundix::KeychainTypeAttr keychainType(tessel::VCSProvider provider);
// True for GitHub, GitHub Enterprise, the service itself and both GitLabs.
bool tokenNeverExpires(tessel::VCSProvider provider);
// "personalToken" for Bitbucket Server, "accessToken" for every other provider.
std::string_view providerTokenKey(tessel::VCSProvider provider);

}  // namespace tesselapi
