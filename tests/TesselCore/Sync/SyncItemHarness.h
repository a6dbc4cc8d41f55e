#pragma once
// A project's sync model with one row under test: the row reducer lifted into the project's store,
// a recorder of every project-sync action that reaches the store (the sent one and those the row's
// immediate effects dispatch), and a shared state with the row's file record, its branch, project
// and file state, that the row's context lends for every action.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fundix/LocalFilePtr.h>
#include <store/ActionCoding.h>
#include <store/Boxed.h>
#include <store/KeyPath.h>
#include <store/Lifter.h>
#include <tesselcore/Sync/SyncItemReducer.h>
#include <tesselcore/Sync/SyncItemReducerActionLifter.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/TesselState.h>

#include "../FileState/FileStateFixtures.h"
#include "../Loaders/LoaderFixtures.h"
#include "../support/SameRecords.h"
#include "TestStore.h"

namespace sync_item_harness {

using namespace tesselcore;
using namespace tessel;
using filestate_fixtures::disk;
using filestate_fixtures::onDisk;
using filestate_fixtures::repo;
using S = SyncItemState;
using P = ProjectSyncAction;
using R = SyncItemReducerAction;
using Method = store::EffectDispatchMethod;
using Model = std::optional<ProjectSyncModel>;
using Store = testsupport::TestStore<ProjectSyncAction>;

inline const FileId kFile("F");
inline const RepoFilePtr kHead = repo("a.sketch", "1111111aaa");
inline const RepoFilePtr kOrigin = repo("a.sketch", "2222222bbb");
inline const fundix::LocalFilePtr kLocal = disk("a.sketch", 10);

inline std::string dump(const auto& value) { return fundix::toJson(value).dump(); }

inline FileModification change(ModificationState m, std::optional<Rename> rename = std::nullopt) {
    return FileModification(m, std::move(rename));
}

// A diff of the file with one changed layer per id on the local side; `conflicts` for a three-way one.
inline DocumentDiff diffOf(std::optional<ResolvedFileRevision> base, std::optional<ResolvedFileRevision> local,
                           std::optional<ResolvedFileRevision> remote, std::vector<std::string> layers = {"L1", "L2"},
                           ConflictMap conflicts = {}) {
    auto url = [](const char* name) { return fundix::URL::fileURL(std::string("/diffs/") + name); };
    auto side = [](std::optional<ResolvedFileRevision> r) {
        return r ? _DocumentDiff::Info::plain(filestate_fixtures::info("100"), *r) : _DocumentDiff::Info();
    };
    LayerMap changed;
    for (const auto& id : layers) changed.emplace(id, Layer{id, std::nullopt, std::vector<fundix::Json>{fundix::Json("x")}, fundix::Json::object()});
    return makeDocumentDiff(DocumentDiffArguments{
        .baseName = std::nullopt,
        .localName = std::nullopt,
        .remoteName = std::nullopt,
        .tree = Node<std::string>::make("sec_document", std::nullopt),
        .conflictsTree = std::nullopt,
        .baseTree = Node<std::string>::make("document", std::nullopt),
        .localTree = Node<std::string>::make("document", std::nullopt),
        .remoteTree = std::nullopt,
        .baseLayers = tessel::LayerMap(),
        .localLayers = std::move(changed),
        .remoteLayers = tessel::LayerMap(),
        .localDiffUrl = url("data.json"),
        .localRawDiffUrl = url("raw.json"),
        .localSummaryUrl = url("summary.json"),
        .remoteDiffUrl = std::nullopt,
        .remoteRawDiffUrl = std::nullopt,
        .remoteSummaryUrl = std::nullopt,
        .base = side(base),
        .local = side(local),
        .remote = side(remote),
        .mode = remote ? DiffMode::threeWay : DiffMode::twoWay,
        .conflicts = std::move(conflicts),
        .summary = tessel::Summary(),
        .changesInfo = tessel::IdListMap(),
        .conflictsInfo = tessel::IdListMap(),
        .hasLocalModifications = true,
        .hasRemoteModifications = remote.has_value(),
    });
}
inline DocumentDiff localDiff() { return diffOf(ResolvedFileRevision::remote(kHead), ResolvedFileRevision::local(kLocal), std::nullopt); }
inline DocumentDiff remoteDiff() { return diffOf(ResolvedFileRevision::remote(kHead), ResolvedFileRevision::remote(kOrigin), std::nullopt); }
inline DocumentDiff threeWayDiff(ConflictMap conflicts) {
    return diffOf(ResolvedFileRevision::remote(kHead), ResolvedFileRevision::local(kLocal), ResolvedFileRevision::remote(kOrigin), {"L1", "L2"},
                  std::move(conflicts));
}

class Harness {
public:
    // The row "F" in `state` and section `toUpload`, selected, on a file with head, origin and a
    // local copy whose state is a local modification; the project's screen is open.
    explicit Harness(S state = S::processing)
        : world_(loader_fixtures::worldWithProject()), models_(std::make_shared<SyncModels>()), journal_(std::make_shared<std::vector<std::string>>()) {
        world_->files.insert_or_assign(kFile, filestate_fixtures::record("F", onDisk(kLocal), kHead, kOrigin));
        setFileState(FileState(change(ModificationState::modified), std::nullopt, std::nullopt));
        setActive(true);
        auto model = makeProjectSyncModel(ProjectId("P"), true, "P", std::nullopt, true, true,
                                          {{kFile, makeSyncItem(kFile, fundix::FilePath("a.sketch"), state, SyncItemSection::toUpload,
                                                                std::nullopt, SyncItemSelectionState::on, std::nullopt, std::nullopt,
                                                                std::nullopt, std::nullopt)}});
        store_ = std::make_unique<Store>(Model(model), reducer());
    }

    Store& store() { return *store_; }
    // The reports made since the last call, each of which must come from the row reducer's own
    // sources with an empty message.
    std::size_t reports() {
        auto failures = store_->takeFailures();
        for (const auto& f : failures) {
            EXPECT_NE(f.file.find("SyncItem"), std::string::npos) << f.file;
            EXPECT_EQ(f.message, "");
        }
        return failures.size();
    }
    // Sends an action; with a change, the exact change expected, without one whatever it changes.
    void send(P action, const Store::Change& change = {}) {
        sending_ = true;
        if (change)
            store_->send(std::move(action), change);
        else
            store_->send(std::move(action), [this](Model& m) { m = store_->state(); });
    }
    tessel::TesselState& world() { return *world_; }

    void setFileState(std::optional<FileStateLoadable> state) {
        if (state)
            world_->fileStates.fileStates.insert_or_assign(kFile, *state);
        else
            world_->fileStates.fileStates.erase(kFile);
    }
    void setFileState(FileState state) { setFileState(FileStateLoadable::success(std::move(state))); }
    void setActive(bool active) {
        auto model = makeProjectSyncModel(ProjectId("P"), active, "P", std::nullopt, true, true, {});
        models_->insert_or_assign(ProjectId("P"), model);
    }
    void setFile(fundix::LocalFileRef local, RepoFileRef head, RepoFileRef origin) {
        world_->files.insert_or_assign(kFile, filestate_fixtures::record("F", std::move(local), std::move(head), std::move(origin)));
    }
    void removeFile() { world_->files.erase(kFile); }
    bool diffsInBackground = false;
    // The row's screen is shown to someone unless a test says otherwise.
    bool previewsWanted = true;
    // The row's check box as the project's toggle found it, for every toggle that reached the store.
    std::vector<SyncItemSelectionState> toggleSaw;
    int backgroundQuestions = 0;

    // The row as it is now.
    const _SyncItem& row() {
        current_ = store_->state();
        return *(*current_)->items.at(kFile);
    }
    // The project-sync actions the row's immediate effects dispatched since the last call (the
    // actions sent through `send` and `call` themselves are left out).
    std::vector<std::string> nested() {
        std::vector<std::string> out;
        for (const auto& entry : *journal_)
            if (entry.rfind("nested ", 0) == 0) out.push_back(entry.substr(7));
        journal_->clear();
        return out;
    }
    // Runs the oldest effect scheduled after the commit, of this method, and returns what it dispatches
    // without reducing it.
    std::string takeAfter(const Method& method) {
        auto& effects = store_->effects();
        if (effects.empty()) return "(none)";
        auto effect = effects.front();
        store_->skipEffects();  // the rest stay asserted by the caller through `pending`
        std::string out;
        EXPECT_TRUE(effect.method == method) << "another method";
        effect.effect.template run<ProjectSyncAction>([&out](ProjectSyncAction a) { out = dump(a); });
        return out;
    }
    // Every effect scheduled after the commit, by method name and action, in order; they are dropped.
    std::vector<std::string> pending() {
        std::vector<std::string> out;
        for (const auto& effect : store_->effects()) {
            std::string action;
            effect.effect.template run<ProjectSyncAction>([&action](ProjectSyncAction a) { action = dump(a); });
            out.push_back(methodName(effect.method) + " " + action);
        }
        store_->skipEffects();
        return out;
    }
    static std::string methodName(const Method& method) {
        if (method == Method::syncAfter()) return "syncAfter";
        if (method == Method::defaultBackground()) return "defaultBackground";
        return "other";
    }

    // Runs one row operation directly on the row's store with the action's context, as the row
    // reducer's own steps do; `change` is the exact change expected.
    using Operation = std::function<void(SyncItemReducer::View&, const SyncItemReducer::Context&)>;
    void call(Operation operation, const Store::Change& change = {}) {
        operation_ = std::move(operation);
        sending_ = true;
        store_->send(P::setup{}, change);
        operation_ = nullptr;
    }

    // Changes the row in an expected state.
    static _SyncItem& rowIn(Model& model) { return model->mutate().items.at(kFile).mutate(); }

private:
    Store::Reducer reducer() {
        auto journal = journal_;
        auto world = std::shared_ptr<const TesselState>(world_);
        auto models = std::shared_ptr<const SyncModels>(models_);
        SyncItemReducer::GetContext context = [this, world, models](const SyncItemReducer::View&) {
            return SyncItemReducer::Context{world,
                                            [this] {
                                                ++backgroundQuestions;
                                                return diffsInBackground;
                                            },
                                            models, previewsWanted};
        };
        store::Reducer<P> recorder([this, journal, context](const P& a, store::DispatchingMutatingStore<Model, P> view) {
            journal->push_back((sending_ ? "sent " : "nested ") + dump(a));
            sending_ = false;
            auto model = view.unwrapped();
            if (!model) return;
            auto entry = (*model)[store::boxed(&_ProjectSyncModel::items)][store::entryOf<SyncRows>(kFile)].unwrapped();
            if (!entry) return;
            auto row = entry->template dispatching<SyncItemEffect>();
            if (auto* v = a.as<P::syncViewAction>(); v && v->action.is<SyncViewAction::toggleSelection>())
                toggleSaw.push_back(row.value()->selectionState);
            if (a.is<P::setup>() && operation_) operation_(row, context(row));
        });
        auto lifted = recorder | (SyncItemReducer().reducer(context) ^ SyncItemReducerActionLifter());
        return [lifted](const P& a, store::DispatchingMutatingStore<Model, P> view) { lifted(a, std::move(view)); };
    }

    std::shared_ptr<TesselState> world_;
    std::shared_ptr<SyncModels> models_;
    std::shared_ptr<std::vector<std::string>> journal_;
    std::unique_ptr<Store> store_;
    Model current_;
    Operation operation_;
    bool sending_ = false;  // the next action to reach the store is the one sent
};

inline P item(R action) {
    // A row action as the project-sync action it is lifted from.
    if (action.is<R::update>()) return P::updateItem{kFile};
    if (action.is<R::teardown>()) return P::teardownItem{kFile};
    if (action.is<R::willUpdateFileState>()) return P::fileStateUpdateNeeded{kFile};
    if (action.is<R::didUpdateFileState>()) return P::fileStateUpdated{kFile};
    if (action.is<R::syncWillStart>()) return P::willSyncItem{kFile};
    if (auto* a = action.as<R::syncFailed>()) return P::syncItemSyncFailed{kFile, a->error};
    if (auto* a = action.as<R::syncProgressUpdated>()) return P::syncItemSyncProgressUpdated{kFile, a->completed, a->description};
    if (action.is<R::syncCompleted>()) return P::syncItemSyncCompleted{kFile};
    if (action.is<R::toggleSelection>()) return P::syncViewAction{SyncViewAction::toggleSelection{kFile}};
    if (action.is<R::cancelProgress>()) return P::syncViewAction{SyncViewAction::cancelProgress{kFile}};
    if (auto* a = action.as<R::itemAction>()) return P::syncViewAction{SyncViewAction::itemAction{kFile, a->action, a->arg}};
    if (auto* a = action.as<R::diffAction>()) return P::diffAction{a->action};
    if (auto* a = action.as<R::threeWayDiffAction>()) return P::threeWayDiffAction{a->action};
    if (auto* a = action.as<R::previewAction>()) return P::previewAction{a->action};
    if (auto* a = action.as<R::checkmarksAction>()) return P::checkmarksAction{a->action};
    if (auto* a = action.as<R::applySelectionModel>()) return P::syncItemApplySelectionModel{kFile, a->diff, a->selection};
    return P::setup{};
}

inline P command(SyncItemAction action, std::optional<std::string> arg = std::nullopt) {
    return P::syncViewAction{SyncViewAction::itemAction{kFile, action, std::move(arg)}};
}

}  // namespace sync_item_harness
