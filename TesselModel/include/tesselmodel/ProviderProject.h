#pragma once
// A project as a hosting provider keeps it: its name and the provider's identifier for it.

#include <string>

#include <fundix/Coding.h>

#include "tesselmodel/Identifier.h"

namespace tessel {

struct ProviderProjectIdKind {
    static constexpr bool generated = false, describable = true, hasEmpty = true;
};

struct ProviderProject {
    using Id = Identifier<ProviderProjectIdKind>;

    std::string name;
    Id id;

    // The entry that stands for a project not yet created on the provider.
    static const ProviderProject& newProjectPlaceholder();

    // Identity is the identifier; names are not compared.
    friend bool operator==(const ProviderProject& a, const ProviderProject& b) { return a.id == b.id; }
};

// Written as "name" and "id"; read from "id", else from "extId".
void encodeJson(fundix::Encoder& e, const ProviderProject& project);
ProviderProject decodeJson(const fundix::Decoder& d, fundix::Tag<ProviderProject>);

}  // namespace tessel

template <>
struct std::hash<tessel::ProviderProject> {
    std::size_t operator()(const tessel::ProviderProject& p) const { return std::hash<tessel::ProviderProject::Id>{}(p.id); }
};
