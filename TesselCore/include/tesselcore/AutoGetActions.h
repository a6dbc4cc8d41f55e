#pragma once
// The vocabulary of automatic downloads: what the automatic-download reducer takes, and the effects it
// gives the host. Both decode by name; the nested action of `autoGetAction` reads back from its own
// encoded form (a bare name or {"name","arg"}).

#include <vector>

#include <store/Action.h>
#include <tesselmodel/Identifier.h>

namespace tesselcore {

// The automatic-download reducer keeps no state of its own.
struct AutoGetState {
    friend bool operator==(const AutoGetState&, const AutoGetState&) = default;
};
void encodeJson(fundix::Encoder& e, const AutoGetState&);
AutoGetState decodeJson(const fundix::Decoder& d, fundix::Tag<AutoGetState>);

struct AutoGetReducerAction {
    struct projectUpdated {
        tessel::ProjectId id;
    };
    struct projectFetched {
        tessel::ProjectId id;
    };
    struct settingActivated {};
    STORE_ACTION(AutoGetReducerAction, AutoGetState, projectUpdated, projectFetched, settingActivated);
};

struct AutoGetEffect {
    struct get {
        tessel::ProjectId projectId;
        std::vector<tessel::FileId> ids;
    };
    struct autoGetAction {
        AutoGetReducerAction action;
    };
    STORE_ACTION(AutoGetEffect, AutoGetState, get, autoGetAction);
};

}  // namespace tesselcore
