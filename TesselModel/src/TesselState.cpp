#include "tesselmodel/TesselState.h"

#include "CodingSupport.h"

namespace tessel {

const std::array<std::string_view, 6> TesselState::codingKeys{"user", "users", "projects", "branches", "files", "fileStates"};

void encodeJson(fundix::Encoder& e, const TesselState& s) {
    detail::beginObject(e, 6);
    e.encodeIfPresent("user", s.user);
    {
        auto nested = e.nested("users");
        fundix::encodeFlatMap(nested, s.users);
    }
    {
        auto nested = e.nested("projects");
        fundix::encodeFlatMap(nested, s.projects);
    }
    {
        auto nested = e.nested("branches");
        fundix::encodeFlatMap(nested, s.branches);
    }
    {
        auto nested = e.nested("files");
        fundix::encodeFlatMap(nested, s.files);
    }
    e.encode("fileStates", s.fileStates);
}

TesselState decodeJson(const fundix::Decoder& d, fundix::Tag<TesselState>) {
    TesselState s;
    s.user = d.decodeIfPresent<UserId>("user");
    s.users = fundix::decodeFlatMap<decltype(s.users)>(d.nested("users"));
    s.projects = fundix::decodeFlatMap<decltype(s.projects)>(d.nested("projects"));
    s.branches = fundix::decodeFlatMap<decltype(s.branches)>(d.nested("branches"));
    s.files = fundix::decodeFlatMap<decltype(s.files)>(d.nested("files"));
    if (auto fileStates = d.decodeIfPresent<FileStateModel>("fileStates")) s.fileStates = std::move(*fileStates);
    return s;
}

}  // namespace tessel
