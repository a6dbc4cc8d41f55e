#include "marbrel/AppState.h"

#include <fundix/Text.h>

namespace marbrel {

void encodeJson(fundix::Encoder& e, const MainRoute&) {
    e.makeObject();
}

MainRoute decodeJson(const fundix::Decoder&, fundix::Tag<MainRoute>) {
    // A route is never restored from stored data: whatever is stored gives the initial route.
    return MainRoute{};
}

std::size_t AlertHash::operator()(const Alert& alert) const {
    std::size_t seed = fundix::textHash(alert.title());
    auto combine = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    combine(fundix::textHash(alert.message()));
    combine(alert.buttons().size());
    std::hash<tessel::DialogButton> buttonHash;
    for (const auto& [button, action] : alert.buttons()) combine(buttonHash(button));
    return seed;
}

void encodeJson(fundix::Encoder& e, const TesselRouting& routing) {
    e.makeObject();
    e.encode("main", routing.main);
}

TesselRouting decodeJson(const fundix::Decoder& d, fundix::Tag<TesselRouting>) {
    TesselRouting routing;
    routing.main = d.decode<MainRoute>("main");
    return routing;
}

namespace {
constexpr std::array<std::string_view, 13> appStateKeyTexts{
    "oauth", "providers", "uploadsDiffsWithCommit", "notifications", "fs", "info", "fast", "2way", "3way", "heads", "downloads", "ghosts", "settings"};
}  // namespace

const std::array<AppState::CodingKeys, 13> AppState::allCodingKeys{
    CodingKeys::oauth,       CodingKeys::providers,     CodingKeys::uploadsDiffsWithCommit, CodingKeys::notifications,
    CodingKeys::fsEventState, CodingKeys::fileInfoState, CodingKeys::fastDiffState,          CodingKeys::diffState,
    CodingKeys::threeWayDiffState, CodingKeys::branchHeads, CodingKeys::downloads,         CodingKeys::ghosts,
    CodingKeys::preferences};

std::string_view stringValue(AppState::CodingKeys key) {
    return appStateKeyTexts[static_cast<std::size_t>(key)];
}

std::optional<AppState::CodingKeys> codingKeyFromString(std::string_view text) {
    for (std::size_t i = 0; i < appStateKeyTexts.size(); ++i)
        if (appStateKeyTexts[i] == text) return static_cast<AppState::CodingKeys>(i);
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, const AppState& s) {
    // The core's record writes its keys first; this state's keys join the same object.
    e.encode(s.tesselState);
    e.makeObject();
    e.encodeNullable("oauth", s.oauth);
    e.encodeNullable("providers", s.providers);
    e.encodeNullable("uploadsDiffsWithCommit", s.uploadsDiffsWithCommit);
    e.encode("fs", s.fsEventState);
    e.encode("info", s.fileInfoState);
    e.encode("2way", s.diffState);
    e.encode("3way", s.threeWayDiffState);
    e.encode("fast", s.fastDiffState);
    e.encode("heads", s.branchHeads);
    e.encode("downloads", s.downloads);
    e.encode("ghosts", s.ghosts);
}

namespace {
template <class Model>
Model decodeModelOrInitial(const fundix::Decoder& d, std::string_view key) {
    if (auto model = d.decodeIfPresent<Model>(key)) return std::move(*model);
    return Model{};
}
}  // namespace

AppState decodeJson(const fundix::Decoder& d, fundix::Tag<AppState>) {
    AppState s;
    // The core's record decodes first, so a stored value that is not an object fails with its error.
    s.tesselState = d.decode<tessel::TesselState>();
    d.requireObject();
    s.oauth = d.decodeIfPresent<tessel::OAuthConfig>("oauth");
    s.providers = d.decodeIfPresent<tessel::ProviderConfig>("providers");
    s.uploadsDiffsWithCommit = d.decodeIfPresent<bool>("uploadsDiffsWithCommit");
    s.fsEventState = decodeModelOrInitial<tesselcore::FSEventState>(d, "fs");
    s.fileInfoState = decodeModelOrInitial<tesselcore::FileInfoState>(d, "info");
    s.fastDiffState = decodeModelOrInitial<tesselcore::FastDiffModel>(d, "fast");
    s.diffState = decodeModelOrInitial<tesselcore::DiffModel>(d, "2way");
    s.threeWayDiffState = decodeModelOrInitial<tesselcore::ThreeWayDiffModel>(d, "3way");
    s.branchHeads = decodeModelOrInitial<tesselcore::BranchHeadUpdateState>(d, "heads");
    s.downloads = decodeModelOrInitial<tesselcore::GetFileModel>(d, "downloads");
    s.ghosts = decodeModelOrInitial<tesselcore::GhostFileModel>(d, "ghosts");
    return s;
}

}  // namespace marbrel
