#include "tesselmodel/BundleId.h"

#include <fundix/Assert.h>
#include <fundix/Text.h>

namespace tessel {

const BundleId& BundleId::finder() {
    static const BundleId id(TESSEL_FILE_MANAGER_BUNDLE_ID);
    return id;
}
const BundleId& BundleId::sketchPlugin() {
    static const BundleId id(TESSEL_SKETCH_PLUGIN_ID);
    return id;
}
const BundleId& BundleId::sketch() {
    static const BundleId id("com.bohemiancoding.sketch3");
    return id;
}
const BundleId& BundleId::sketchBeta() {
    static const BundleId id("com.bohemiancoding.sketch3.beta");
    return id;
}
const BundleId& BundleId::sketchPrivate() {
    static const BundleId id("com.bohemiancoding.sketch3.private");
    return id;
}
const BundleId& BundleId::sketchtool() {
    static const BundleId id("com.bohemiancoding.sketchtool");
    return id;
}

std::set<BundleId> BundleId::compatible() const {
    if (*this == sketch() || *this == sketchBeta() || *this == sketchPrivate() || *this == sketchtool())
        return {sketch(), sketchBeta(), sketchPrivate(), sketchtool()};
    FUNDIX_ASSERT(false, "Add unsupported BundleId");
    return {*this};
}

bool BundleId::isEditor() const { return *this == sketch() || *this == sketchBeta() || *this == sketchPrivate(); }

bool BundleId::appInstalled(std::optional<std::string_view> withVersionHigherThan) const {
    if (!withVersionHigherThan) return false;
    return appInstalled(withVersionHigherThan, *defaultApplicationLocator());
}

bool BundleId::appInstalled(std::optional<std::string_view> required, const ApplicationLocator& locator) const {
    if (!required) return false;
    std::set<std::string> versions;
    for (const auto& app : locator.applications(rawValue))
        if (app.shortVersion) versions.insert(*app.shortVersion);
    for (const auto& v : versions)
        if (fundix::isVersionGreaterOrEqual(v, *required)) return true;
    return false;
}

void encodeJson(fundix::Encoder& e, const BundleId& id) { e.encode(id.rawValue); }
BundleId decodeJson(const fundix::Decoder& d, fundix::Tag<BundleId>) { return BundleId(d.decode<std::string>()); }

}  // namespace tessel
