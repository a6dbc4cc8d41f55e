/*
 * Converts the whole application state to and from JSON, with users, projects, branches and files
 * each written as a flat map under a key of its own, next to an optional current user and the file
 * states.
 */
#include "tesselmodel/TesselState.h"

#include "CodingSupport.h"

namespace tessel {
namespace {
using StateKey = TesselState::CodingKeys;
using fundix::stringValue;
}  // namespace

void encodeJson(fundix::Encoder& e, const TesselState& s) {
    // The 6 equals the number of keys this function can write, so a new field should raise it.
    detail::beginObject(e, 6);
    e.encodeIfPresent(stringValue(StateKey::user), s.user);
    {
        auto nested = e.nested(stringValue(StateKey::users));
        fundix::encodeFlatMap(nested, s.users);
    }
    {
        auto nested = e.nested(stringValue(StateKey::projects));
        fundix::encodeFlatMap(nested, s.projects);
    }
    {
        auto nested = e.nested(stringValue(StateKey::branches));
        fundix::encodeFlatMap(nested, s.branches);
    }
    {
        auto nested = e.nested(stringValue(StateKey::files));
        fundix::encodeFlatMap(nested, s.files);
    }
    e.encode(stringValue(StateKey::fileStates), s.fileStates);
}

TesselState decodeJson(const fundix::Decoder& d, fundix::Tag<TesselState>) {
    TesselState s;
    s.user = d.decodeIfPresent<UserId>(stringValue(StateKey::user));
    // Taking the type from the member keeps decoding in step if the map's type changes.
    s.users = fundix::decodeFlatMap<decltype(s.users)>(d.nested(stringValue(StateKey::users)));
    s.projects = fundix::decodeFlatMap<decltype(s.projects)>(d.nested(stringValue(StateKey::projects)));
    s.branches = fundix::decodeFlatMap<decltype(s.branches)>(d.nested(stringValue(StateKey::branches)));
    s.files = fundix::decodeFlatMap<decltype(s.files)>(d.nested(stringValue(StateKey::files)));
    // Without this key the file states keep the value that a new TesselState starts with.
    if (auto fileStates = d.decodeIfPresent<FileStateModel>(stringValue(StateKey::fileStates))) s.fileStates = std::move(*fileStates);
    return s;
}

}  // namespace tessel
