/*
 * Converts the ghost file model and its error to and from JSON, and sorts out which effects also
 * count as actions. A model is written as two maps, file id to state and path to file id. The
 * round trip is lossy: the ids and paths come back, but each id gets an empty state, whatever was
 * written for it.
 */
#include "tesselcore/Ghosts/GhostFileModel.h"

#include <fundix/Overload.h>
#include <store/ActionCoding.h>

namespace tesselcore {

namespace {
using GhostStateKey = GhostFileModel::GhostState::CodingKeys;
using GhostModelKey = GhostFileModel::CodingKeys;
}  // namespace

void encodeJson(fundix::Encoder& e, const GhostFileModel::GhostState& state) {
    e.makeObject();
    // The key is present either way: a state without a bookmark writes an explicit null.
    if (state.bookmark)
        e.encode(fundix::stringValue(GhostStateKey::bookmark), *state.bookmark);
    else
        e.encode(fundix::stringValue(GhostStateKey::bookmark), fundix::Json(nullptr));
    // A running job shows up as a plain flag, and just in a full-state encoding; otherwise the key
    // is absent, not false.
    if (state.cancel && fundix::encodingFullState()) e.encode(fundix::stringValue(GhostStateKey::isRunning), true);
}

GhostFileModel::GhostState decodeJson(const fundix::Decoder&, fundix::Tag<GhostFileModel::GhostState>) {
    // Neither a bookmark nor a job outlives a restart: the bookmark is made anew by the next check.
    return {};
}

void encodeJson(fundix::Encoder& e, const GhostFileModel& model) {
    e.makeObject();
    fundix::Encoder files = e.nested(fundix::stringValue(GhostModelKey::ghostFiles));
    fundix::encodeFlatMap(files, model.ghostFiles);
    fundix::Encoder paths = e.nested(fundix::stringValue(GhostModelKey::ghostPaths));
    fundix::encodeFlatMap(paths, model.ghostPaths);
}

GhostFileModel decodeJson(const fundix::Decoder& d, fundix::Tag<GhostFileModel>) {
    GhostFileModel model;
    model.ghostFiles =
        fundix::decodeFlatMap<std::map<tessel::FileId, GhostFileModel::GhostState>>(d.nested(fundix::stringValue(GhostModelKey::ghostFiles)));
    model.ghostPaths =
        fundix::decodeFlatMap<std::map<fundix::FilePath, tessel::FileId>>(d.nested(fundix::stringValue(GhostModelKey::ghostPaths)));
    return model;
}

std::string GhostError::description() const {
    std::string out = "Damaged ghost files:";
    // Names are joined by spaces without quoting: "a" and "b" give "Damaged ghost files: a b", and
    // an empty list ends at the colon.
    for (const auto& name : names_) out += " " + name;
    return out;
}

void encodeJson(fundix::Encoder& e, const GhostError& error) {
    e.makeObject();
    e.encode("name", std::string("damagedFiles"));
    e.encode("arg", error.names());
}

GhostError decodeJson(const fundix::Decoder& d, fundix::Tag<GhostError>) {
    auto name = d.decode<std::string>("name");
    // Checked before "arg" is read, so an unknown case is reported at "name" and not as a badly
    // shaped argument.
    if (name != "damagedFiles") d.nested("name").throwDataCorrupted("Unknown case of GhostError");
    return GhostError::damagedFiles(d.decode<std::vector<std::string>>("arg"));
}

STORE_ACTION_DEFINE(GhostFileAction)
STORE_ACTION_DEFINE(GhostRoutingAction)
STORE_ACTION_DEFINE(GhostFileEffect)

std::optional<GhostFileAction> GhostFileEffect::asAction() const {
    return std::visit(
        [](const auto& c) -> std::optional<GhostFileAction> {
            using Case = std::decay_t<decltype(c)>;
            // These cases are handed to GhostFileAction as they are, so it must accept the same
            // types. An effect case added later compiles without being listed here and yields no
            // action.
            if constexpr (std::is_same_v<Case, ghostFileCreated> || std::is_same_v<Case, ghostFileMissing> ||
                          std::is_same_v<Case, ghostFileRemoved> || std::is_same_v<Case, updateGhosts>)
                return GhostFileAction(c);
            else
                return std::nullopt;
        },
        value);
}

}  // namespace tesselcore
