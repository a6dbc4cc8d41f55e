#pragma once
// The bundle identifiers of the applications the system deals with: which can stand in for one
// another, which edit documents, and whether one is installed at or above a version.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <fundix/Coding.h>

#include "tesselmodel/ApplicationLocator.h"

namespace tessel {

struct BundleId {
    std::string rawValue;

    explicit BundleId(std::string rawValue) : rawValue(std::move(rawValue)) {}

    static const BundleId& finder();
    static const BundleId& sketchPlugin();
    static const BundleId& sketch();
    static const BundleId& sketchBeta();
    static const BundleId& sketchPrivate();
    static const BundleId& sketchtool();

    // The Sketch family stands in for one another; any other identifier reaches the assertion hook
    // and gives itself alone.
    std::set<BundleId> compatible() const;
    bool isEditor() const;
    // Whether a copy is installed at the version or later (equal counts). False without a version.
    bool appInstalled(std::optional<std::string_view> withVersionHigherThan) const;
    bool appInstalled(std::optional<std::string_view> withVersionHigherThan, const ApplicationLocator& locator) const;

    friend bool operator==(const BundleId&, const BundleId&) = default;
    friend auto operator<=>(const BundleId&, const BundleId&) = default;
};

void encodeJson(fundix::Encoder& e, const BundleId& id);
BundleId decodeJson(const fundix::Decoder& d, fundix::Tag<BundleId>);

}  // namespace tessel

template <>
struct std::hash<tessel::BundleId> {
    std::size_t operator()(const tessel::BundleId& id) const { return std::hash<std::string>{}(id.rawValue); }
};
