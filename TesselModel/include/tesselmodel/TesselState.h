#pragma once
// The one record of all entities: the signed-in user, the user records, and every project, branch
// and file by id, with the per-file state caches. Its keys stand at the top level of the persisted
// application state.

#include <map>
#include <optional>

#include <fundix/Box.h>
#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>

#include "tesselmodel/Branch.h"
#include "tesselmodel/File.h"
#include "tesselmodel/FileStateModel.h"
#include "tesselmodel/Identifier.h"
#include "tesselmodel/Project.h"
#include "tesselmodel/User.h"

namespace tessel {

struct TesselState {
    std::optional<UserId> user;  // none while nobody is signed in
    std::map<UserId, fundix::Box<_User>> users;
    std::map<ProjectId, fundix::Box<_Project>> projects;
    std::map<BranchId, fundix::Box<_Branch>> branches;
    std::map<FileId, fundix::Box<_File>> files;
    FileStateModel fileStates;

    // The keys, in field order.
    enum class CodingKeys { user, users, projects, branches, files, fileStates };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::listedTexts("user", "users", "projects", "branches", "files", "fileStates");
    }
};

// The maps as flat arrays alternating id and record (a later pair wins on reading); "user" only
// when someone is signed in; "fileStates" may be missing or null on reading.
void encodeJson(fundix::Encoder& e, const TesselState& state);
TesselState decodeJson(const fundix::Decoder& d, fundix::Tag<TesselState>);

}  // namespace tessel
