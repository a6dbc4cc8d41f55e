#pragma once
// The file-state reducer: keeps `FileStateModel` up to date. It decides each file's state with the
// computation, asks for a missing input with a load effect (the file is then loading), caches the
// results the host feeds back and decides again. Every decision is announced with
// `fileStateUpdated`; the published entry is written only when it changes.

#include <functional>
#include <memory>

#include <store/MutatingStore.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/FileState/FileStateAction.h"
#include "tesselcore/FileState/FileStateComputation.h"
#include "tesselcore/FileState/FileStateEffect.h"

namespace tesselcore {

struct FileStateReducer {
    // What the reducer reads besides its model: the file records of the state that holds it.
    class Context {
    public:
        explicit Context(tessel::TesselState tesselState);
        // The state in place, without a copy; it must outlive the context (a reducer run does).
        static Context borrowing(const tessel::TesselState& tesselState);
        const tessel::TesselState& tesselState() const { return *state_; }

    private:
        explicit Context(std::shared_ptr<const tessel::TesselState> state) : state_(std::move(state)) {}
        std::shared_ptr<const tessel::TesselState> state_;
    };

    using View = store::DispatchingMutatingStore<tessel::FileStateModel, FileStateEffect>;
    using GetContext = std::function<Context(const View& view)>;
    using Reduce = std::function<void(const FileStateAction& action, View view)>;

    // Cache writes pass a limit of (number of file records) × `cacheLimitMultiplier` and
    // `cacheInterval`; `environment` gives the cache clock and the application locator.
    static Reduce get(int cacheLimitMultiplier, double cacheInterval, GetContext getContext, FileStateEnvironment environment = {});

    // The context of a model held at a member of `TesselState`: that state, read in place.
    static GetContext parentContext();
};

}  // namespace tesselcore
