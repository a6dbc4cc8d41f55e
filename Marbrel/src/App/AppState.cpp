/*
 * Converts the application state and its routing to and from JSON, and hashes alerts. The
 * application state shares one flat JSON object with the core's state: both directions handle the
 * core part first, then write or read the application's keys beside it, so the two key sets must
 * not overlap. Models absent from the stored object come back in their initial state.
 */
#include "marbrel/AppState.h"

#include <fundix/Text.h>

namespace marbrel {

void encodeJson(fundix::Encoder& e, const MainRoute&) {
    // The empty object gives the route a value under its key, which the routing decoder asks for
    // with `decode` rather than `decodeIfPresent`.
    e.makeObject();
}

MainRoute decodeJson(const fundix::Decoder&, fundix::Tag<MainRoute>) {
    // A route is never restored from stored data: whatever is stored gives the initial route.
    return MainRoute{};
}

// Covers the title, the message and the buttons, but not the buttons' actions: two alerts that
// differ only in what a button does hash alike. Equal alerts must hash alike, so a field may join
// the hash only if equality compares it too.
std::size_t AlertHash::operator()(const Alert& alert) const {
    std::size_t seed = fundix::textHash(alert.title());
    // Mixing in the shifted seed makes order count: the same two buttons swapped normally give
    // another hash.
    auto combine = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    combine(fundix::textHash(alert.message()));
    combine(alert.buttons().size());
    std::hash<tessel::DialogButton> buttonHash;
    for (const auto& [button, action] : alert.buttons()) combine(buttonHash(button));
    return seed;
}

void encodeJson(fundix::Encoder& e, const TesselRouting& routing) {
    using Key = TesselRouting::CodingKeys;
    using fundix::stringValue;
    e.makeObject();
    e.encode(stringValue(Key::main), routing.main);
}

TesselRouting decodeJson(const fundix::Decoder& d, fundix::Tag<TesselRouting>) {
    using Key = TesselRouting::CodingKeys;
    using fundix::stringValue;
    TesselRouting routing;
    routing.main = d.decode<MainRoute>(stringValue(Key::main));
    return routing;
}

void encodeJson(fundix::Encoder& e, const AppState& s) {
    using Key = AppState::CodingKeys;
    using fundix::stringValue;
    // The core's record writes its keys first; this state's keys join the same object.
    e.encode(s.tesselState);
    e.makeObject();
    // A member with no line here is not stored and decodes to its default, so a new one needs a
    // line in both functions.
    e.encodeNullable(stringValue(Key::oauth), s.oauth);
    e.encodeNullable(stringValue(Key::providers), s.providers);
    e.encodeNullable(stringValue(Key::uploadsDiffsWithCommit), s.uploadsDiffsWithCommit);
    e.encode(stringValue(Key::fsEventState), s.fsEventState);
    e.encode(stringValue(Key::fileInfoState), s.fileInfoState);
    e.encode(stringValue(Key::diffState), s.diffState);
    e.encode(stringValue(Key::threeWayDiffState), s.threeWayDiffState);
    e.encode(stringValue(Key::fastDiffState), s.fastDiffState);
    e.encode(stringValue(Key::branchHeads), s.branchHeads);
    e.encode(stringValue(Key::downloads), s.downloads);
    e.encode(stringValue(Key::ghosts), s.ghosts);
}

namespace {
// An object without the `ghosts` key, for example, yields a default `GhostFileModel` instead of an
// error.
template <class Model>
Model decodeModelOrInitial(const fundix::Decoder& d, AppState::CodingKeys key) {
    if (auto model = d.decodeIfPresent<Model>(fundix::stringValue(key))) return std::move(*model);
    return Model{};
}
}  // namespace

AppState decodeJson(const fundix::Decoder& d, fundix::Tag<AppState>) {
    using Key = AppState::CodingKeys;
    using fundix::stringValue;
    AppState s;
    // The core's record decodes first, so a stored value that is not an object fails with its error.
    s.tesselState = d.decode<tessel::TesselState>();
    d.requireObject();
    // These three stay optional, so an absent `uploadsDiffsWithCommit` remains distinct from a
    // stored false.
    s.oauth = d.decodeIfPresent<tessel::OAuthConfig>(stringValue(Key::oauth));
    s.providers = d.decodeIfPresent<tessel::ProviderConfig>(stringValue(Key::providers));
    s.uploadsDiffsWithCommit = d.decodeIfPresent<bool>(stringValue(Key::uploadsDiffsWithCommit));
    s.fsEventState = decodeModelOrInitial<tesselcore::FSEventState>(d, Key::fsEventState);
    s.fileInfoState = decodeModelOrInitial<tesselcore::FileInfoState>(d, Key::fileInfoState);
    s.fastDiffState = decodeModelOrInitial<tesselcore::FastDiffModel>(d, Key::fastDiffState);
    s.diffState = decodeModelOrInitial<tesselcore::DiffModel>(d, Key::diffState);
    s.threeWayDiffState = decodeModelOrInitial<tesselcore::ThreeWayDiffModel>(d, Key::threeWayDiffState);
    s.branchHeads = decodeModelOrInitial<tesselcore::BranchHeadUpdateState>(d, Key::branchHeads);
    s.downloads = decodeModelOrInitial<tesselcore::GetFileModel>(d, Key::downloads);
    s.ghosts = decodeModelOrInitial<tesselcore::GhostFileModel>(d, Key::ghosts);
    return s;
}

}  // namespace marbrel
