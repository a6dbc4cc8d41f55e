#pragma once
// The long operations on single documents: getting a revision (from the local repository, or from
// the web service before a project's first fetch), reverting, merging, renaming, removing, fixing,
// migrating, then opening or revealing, and asking the host to reload a document that changed.
//
// The reducer keeps one job per file in `GetFileModel::running` and does no work itself: for a
// chained file action it builds one step per file of the chain from the shared state of that moment
// and runs the steps, one after another, on its operation queue; the operations report through
// `FileActionReducerEffect`s, which come back as the file's actions and end its job.
//
// Every place a step writes, moves or removes is checked to lie inside the project folder (reached
// without following a symbolic link), and a document on disk is replaced or removed only while it is
// the state the file record last saw.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <fundix/DelayedCancellation.h>
#include <fundix/Error.h>
#include <fundix/ResultOperation.h>
#include <fundix/ResultOperationQueue.h>
#include <fundix/URL.h>
#include <store/MutatingStore.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/FileActions/FileActionReducerAction.h"
#include "tesselcore/Folders/FileManagerService.h"
#include "tesselcore/Loaders/DiffManager.h"

namespace ravelin {
class Ravelin;
}
namespace tesselapi {
class API;
}

namespace tesselcore {

// The host's server: reloads an open document that changed on disk. Called on the reducer's queue.
class TC_ServerProtocol {
public:
    virtual ~TC_ServerProtocol() = default;
    virtual void reloadDocument(const fundix::URL& at) = 0;
};

// Why a step of a chain could not be built, or why a step refused a place.
class FileActionError final : public fundix::ErrorImpl<FileActionError> {
public:
    enum class Name { noRecord, noOrigin, noLocalFile, missingRecord, notActiveBranch, notSignedInUser, outsideProject, changedOnDisk };

    FileActionError(Name name, std::string subject) : name_(name), subject_(std::move(subject)) {}

    Name name() const { return name_; }
    // The file id, record or path the error is about.
    const std::string& subject() const { return subject_; }
    std::string description() const override;
    std::string domain() const override { return "TesselCore.FileActionError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(name_); }

    friend bool operator==(const FileActionError&, const FileActionError&) = default;

private:
    Name name_;
    std::string subject_;
};

// Reports one effect of a step on the reducer's store.
using FileActionDispatcher = std::function<void(FileActionReducerEffect)>;
// A step of a chain: builds its operations (not started), binds them to the token and makes them
// wait for `previous`; gives the last one, or null when there is nothing to run.
using FileActionStep = std::function<fundix::ResultOperationPtr<fundix::URL>(
    const FileActionDispatcher& dispatch, const std::shared_ptr<fundix::DelayedCancellation>& token,
    const fundix::ResultOperationPtr<fundix::URL>& previous)>;
// A step, or why it cannot be built.
struct FileActionStepBuild {
    FileActionStep step;
    std::optional<fundix::Error> refusal;
};

class FileActionReducer {
public:
    using View = store::DispatchingMutatingStore<GetFileModel, FileActionReducerEffect>;
    // The shared state (borrowed in place or owned).
    using GetContext = std::function<std::shared_ptr<const tessel::TesselState>(const View&)>;
    using Reduce = std::function<void(const FileActionReducerAction&, View)>;

    FileActionReducer(std::shared_ptr<ravelin::Ravelin> ravelin, FileManagerServicePtr fileManager, DiffManagerPtr diffManager,
                      std::shared_ptr<tesselapi::API> api, std::shared_ptr<TC_ServerProtocol> server,
                      fundix::OperationQueuePtr queue);

    Reduce get(GetContext getContext) const;

    // The steps, built from the state of the moment (exposed for the host's single actions and tests).
    FileActionStepBuild getStep(const tessel::TesselState& state, const tessel::FileId& id, bool revert, bool shouldReload) const;
    FileActionStepBuild mergeStep(const tessel::TesselState& state, const tessel::FileId& id, const tessel::DocumentDiff& diff,
                                  const std::optional<tessel::SelectionModel>& selection) const;
    FileActionStepBuild renameStep(const tessel::TesselState& state, const tessel::FileId& id,
                                   const std::optional<fundix::FilePath>& path) const;
    FileActionStepBuild removeStep(const tessel::TesselState& state, const tessel::FileId& id) const;
    FileActionStepBuild fixStep(const tessel::TesselState& state, const tessel::FileId& id) const;
    FileActionStepBuild migrateStep(const tessel::TesselState& state, const tessel::FileId& id) const;
    FileActionStep openStep(const tessel::TesselState& state, const tessel::FileId& id) const;
    FileActionStep revealStep(const tessel::TesselState& state, const tessel::FileId& id) const;
    // Resolves the document and asks the server to reload it; enqueued at once, reports nothing.
    fundix::ResultOperationPtr<fundix::Unit> reloadOperation(const fundix::LocalFilePtr& to) const;

    const std::shared_ptr<ravelin::Ravelin> ravelin;
    const FileManagerServicePtr fileManager;
    const DiffManagerPtr diffManager;
    const std::shared_ptr<TC_ServerProtocol> server;
    const std::shared_ptr<tesselapi::API> api;
    const fundix::OperationQueuePtr queue;

private:
    enum class Edit { merge, fix, migrate };
    FileActionStepBuild editStep(const tessel::TesselState& state, const tessel::FileId& id, Edit edit,
                                 std::function<fundix::ResultOperationPtr<fundix::URL>(const fundix::URL& local)> produce) const;
};

}  // namespace tesselcore
