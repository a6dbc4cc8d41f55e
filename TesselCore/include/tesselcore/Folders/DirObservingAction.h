#pragma once
// What the directory observer reports about the folders of the signed-in user's projects: items
// changed inside one, a watch that could not start, a folder that moved or is gone.

#include <optional>
#include <vector>

#include <fundix/Error.h>
#include <fundix/PlatformError.h>
#include <fundix/URL.h>
#include <store/Action.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/TesselState.h>

namespace tesselcore {

struct DirObservingAction {
    struct touchURLs {
        tessel::ProjectId id;
        std::vector<fundix::URL> urls;
    };
    // The error reads back as the platform error object (or its registered type).
    struct problemDetected {
        tessel::ProjectId id;
        fundix::Error error;
    };
    // The folder's new place, none when it is gone.
    struct urlUpdated {
        tessel::ProjectId id;
        std::optional<fundix::URL> url;
    };
    STORE_ACTION(DirObservingAction, tessel::TesselState, touchURLs, problemDetected, urlUpdated);
};

}  // namespace tesselcore
