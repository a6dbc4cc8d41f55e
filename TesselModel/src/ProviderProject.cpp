#include "tesselmodel/ProviderProject.h"

#include "CodingSupport.h"

namespace tessel {

const ProviderProject& ProviderProject::newProjectPlaceholder() {
    static const ProviderProject placeholder{"Create New Project", Id("io.kelvane.tessel.ProviderProject.placeholder")};
    return placeholder;
}

void encodeJson(fundix::Encoder& e, const ProviderProject& project) {
    detail::beginObject(e, 2);
    e.encode("name", project.name);
    e.encode("id", project.id);
}

ProviderProject decodeJson(const fundix::Decoder& d, fundix::Tag<ProviderProject>) {
    ProviderProject p;
    p.name = d.decode<std::string>("name");
    if (auto id = d.attempt<ProviderProject::Id>("id"))
        p.id = std::move(*id);
    else
        p.id = d.decode<ProviderProject::Id>("extId");
    return p;
}

}  // namespace tessel
