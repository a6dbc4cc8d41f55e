#pragma once
// A merge screen for the row reducer's tests: one row per merge situation and per kind of rename, the
// row reducer lifted onto the optional screen model in an exhaustive test store, a journal of the
// branch actions the rows send within the dispatch (name checks, removals, routing), and the loader
// requests they leave for after it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fundix/Box.h>
#include <store/Boxed.h>
#include <store/KeyPath.h>
#include <store/Lifter.h>
#include <store/StoreObservation.h>
#include <tesselcore/Merge/MergeBranchItemReducer.h>
#include <tesselcore/Merge/MergeLifters.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/TesselState.h>

#include "../../support/TestStore.h"
#include "../FileState/FileStateFixtures.h"
#include "../support/SameRecords.h"

namespace merge_item_rig {

using namespace tesselcore;
using namespace tessel;
using fundix::FilePath;
using B = MergeBranchAction;
using R = MergeItemReducerAction;
using E = MergeItemEffect;
using S = MergeItemState;
using Model = std::optional<MergeBranchModel>;

inline const std::string kBase = "1111111aaa";
inline const std::string kSource = "2222222bbb";
inline const std::string kTarget = "3333333ccc";

inline RepoFilePtr at(const std::string& path, const std::string& revision) { return filestate_fixtures::repo(path, revision); }
inline ResolvedFileRevision remoteAt(const std::string& path, const std::string& revision) {
    return ResolvedFileRevision::remote(at(path, revision));
}

inline MergeBranchInput inputOf(const std::string& path, MergeModification modification, std::optional<MergeRename> rename = std::nullopt) {
    return MergeBranchInput(FilePath(path), std::move(modification), std::move(rename), RepoFileRef(at(path, kSource)));
}

// One input per merge situation and per kind of rename, each at a path of its own.
inline std::map<std::string, MergeBranchInput> standardInputs() {
    auto pair = [](MergeModification (*make)(RepoFilePtr, RepoFilePtr), const std::string& path, const std::string& second) {
        return make(at(path, kBase), at(path, second));
    };
    std::map<std::string, MergeBranchInput> inputs;
    inputs.emplace("added", inputOf("added.sketch", MergeModification::addedOnSource(at("added.sketch", kSource))));
    inputs.emplace("modified", inputOf("modified.sketch", pair(&MergeModification::modifiedOnSource, "modified.sketch", kSource)));
    inputs.emplace("smtr", inputOf("smtr.sketch", pair(&MergeModification::sourceModifiedTargetRemoved, "smtr.sketch", kSource)));
    inputs.emplace("srtm", inputOf("srtm.sketch", pair(&MergeModification::sourceRemovedTargetModified, "srtm.sketch", kTarget)));
    inputs.emplace("both", inputOf("both.sketch", MergeModification::bothModified(at("both.sketch", kBase), at("both.sketch", kSource),
                                                                                   at("both.sketch", kTarget))));
    inputs.emplace("renamedMod", inputOf("rmod.sketch", pair(&MergeModification::renamedOnSourceModifiedOnTarget, "rmod.sketch", kSource)));
    inputs.emplace("removed", inputOf("removed.sketch", MergeModification::removedOnSource()));
    inputs.emplace("renameSource", inputOf("rs.sketch", MergeModification::rename(),
                                           MergeRename::sourceOnly(Rename(FilePath("rs.sketch"), FilePath("rs-new.sketch")))));
    inputs.emplace("renameTarget", inputOf("rt.sketch", MergeModification::rename(),
                                           MergeRename::targetOnly(Rename(FilePath("rt.sketch"), FilePath("rt-new.sketch")))));
    inputs.emplace("renameBoth", inputOf("rb.sketch", MergeModification::rename(),
                                         MergeRename::both(Rename(FilePath("rb.sketch"), FilePath("rb-src.sketch")),
                                                           Rename(FilePath("rb.sketch"), FilePath("rb-tgt.sketch")))));
    inputs.emplace("renameNone", inputOf("rn.sketch", MergeModification::rename()));
    return inputs;
}

inline _MergeItem freshRow(const std::string& id, const FilePath& path) {
    return _MergeItem(FileId(id), path, S::unknown, MergeItemSection::onSource, "Source", "Target");
}

// A screen of project "P" merging branch "S" (of project "SP" in the shared record) into "T", with a
// row for every input (`rows` none) or for the listed ids only.
inline MergeBranchModel screen(const std::map<std::string, MergeBranchInput>& inputs, std::optional<std::vector<std::string>> rows = std::nullopt,
                               std::map<std::string, std::string> targetFiles = {}) {
    auto model = _MergeBranchModel::make(ProjectId("P"), BranchId("S"), fundix::SHA("2222222"), BranchId("T"), fundix::SHA("3333333"),
                                         "Project", "Merge S into T");
    auto& m = model.mutate();
    auto& table = m.input.mutate();
    auto& items = m.items.mutate();
    for (const auto& [id, input] : inputs) {
        table.emplace(FileId(id), input);
        if (!rows || std::find(rows->begin(), rows->end(), id) != rows->end()) items.emplace(FileId(id), MergeItem(freshRow(id, input.filePath())));
    }
    for (const auto& [path, id] : targetFiles) m.targetFiles.mutate().emplace(FilePath(path), FileId(id));
    return model;
}

inline TesselState sharedRecord() {
    TesselState state;
    state.branches.emplace(BranchId("S"),
                           makeBranch({.id = BranchId("S"), .projectId = ProjectId("SP"), .name = "source",
                                       .displayName = std::nullopt, .discussionId = std::nullopt,
                                       .remoteId = std::nullopt, .head = fundix::SHA("2222222"), .origin = std::nullopt}));
    return state;
}

inline std::string dump(const B& action) { return fundix::toJson(action).dump(); }

inline std::string methodName(const store::EffectDispatchMethod& method) {
    using K = store::EffectDispatchMethod::Kind;
    switch (method.kind()) {
        case K::syncAfter:
            return "syncAfter";
        case K::defaultBackground:
            return "defaultBackground";
        case K::inCurrentScope:
            return "inCurrentScope";
        default:
            return "other";
    }
}

// The row of `id` in a model, for writing an expected state.
inline _MergeItem& row(Model& model, const std::string& id) { return model->mutate().items.mutate().at(FileId(id)).mutate(); }

class Rig {
public:
    explicit Rig(MergeBranchModel model, TesselState shared = sharedRecord())
        : shared_(std::make_shared<TesselState>(std::move(shared))), store(Model(std::move(model)), reducer(shared_, enter_, journal_)) {}

    // The branch actions the rows sent within the dispatches since the last call.
    std::vector<std::string> journal() { return std::exchange(*journal_, {}); }
    // The effects left for after the dispatches, each as its method and the branch action it sends,
    // taken without running them.
    std::vector<std::string> effects() {
        std::vector<std::string> out;
        for (const auto& scheduled : store.effects())
            scheduled.effect.template run<B>([&](B action) { out.push_back(methodName(scheduled.method) + " " + dump(action)); });
        store.skipEffects();
        return out;
    }
    // The branch actions the effects left for after the dispatches would send, taken without running.
    std::vector<B> requests() {
        std::vector<B> out;
        for (const auto& scheduled : store.effects())
            scheduled.effect.template run<B>([&](B action) { out.push_back(std::move(action)); });
        store.skipEffects();
        return out;
    }
    // The reports since the last call, each checked to come from the row reducer.
    std::size_t reports() {
        auto taken = store.takeFailures();
        for (const auto& report : taken) EXPECT_EQ(report.file, "MergeBranchItemReducer") << report.message;
        return taken.size();
    }

    // Runs the state entry of `state` on the row, as a handler would.
    void enter(const std::string& id, S state, const testsupport::TestStore<B>::Change& change = {}) {
        *enter_ = state;
        store.send(B::resetItem{FileId(id)}, change);
        enter_->reset();
    }
    void send(B action, const testsupport::TestStore<B>::Change& change = {}) { store.send(std::move(action), change); }
    void view(MergeViewAction action, const testsupport::TestStore<B>::Change& change = {}) {
        store.send(B::mergeViewAction{std::move(action)}, change);
    }
    void command(const std::string& id, MergeItemAction action, const testsupport::TestStore<B>::Change& change = {}) {
        view(MergeViewAction::itemAction{FileId(id), action, std::nullopt}, change);
    }
    const _MergeItem& item(const std::string& id) const {
        state_ = store.state();
        return *(*state_)->items->at(FileId(id));
    }
    TesselState& shared() { return *shared_; }

private:
    using Journal = std::shared_ptr<std::vector<std::string>>;
    using Enter = std::shared_ptr<std::optional<S>>;

    static testsupport::TestStore<B>::Reducer reducer(std::shared_ptr<TesselState> shared, const Enter& enter, const Journal& journal) {
        auto getContext = [shared](const MergeBranchItemReducer::View& view) {
            auto model = store::MutatingStore<Model>(view.store(), store::StorePath()).value();
            return MergeBranchItemReducer::Context(*shared, *model);
        };
        auto reduce = MergeBranchItemReducer().reducer(getContext);
        store::Reducer<R, E> rows([reduce, enter, getContext](const R& action, MergeBranchItemReducer::View view) {
            if (*enter && action.is<R::reset>()) return MergeBranchItemReducer::enterItemState(**enter, view, getContext(view));
            reduce(action, view);
        });
        // `restartMerge` resets every row in one pass, as a screen sets its rows up.
        store::Reducer<B> branch([journal, shared](const B& action, store::DispatchingMutatingStore<Model, B> view) {
            if (action.is<B::updateNameConflict>() || action.is<B::removeItem>() || action.is<B::routing>()) journal->push_back(dump(action));
            if (!action.is<B::restartMerge>()) return;
            auto model = view.unwrapped();
            std::vector<FileId> ids;
            for (const auto& [id, item] : *model->value()->items) ids.push_back(id);
            MergeBranchItemReducer::resetItems(ids, *model, MergeBranchItemReducer::Context(*shared, model->value()));
        });
        auto composed = branch | (rows ^ MergeItemReducerActionLifter());
        return [composed](const B& action, store::DispatchingMutatingStore<Model, B> view) { composed(action, std::move(view)); };
    }

    std::shared_ptr<TesselState> shared_;
    Enter enter_ = std::make_shared<std::optional<S>>();
    Journal journal_ = std::make_shared<std::vector<std::string>>();
    mutable Model state_;

public:
    testsupport::TestStore<B> store;
};

// Loader requests and answers as the rows send and take them.
inline B twoWayRequest(const std::string& id, const RepoFilePtr& from, const RepoFilePtr& to) {
    return B::diffAction{DiffAction::diff{FileId(id), from, ResolvedFileRevision::remote(to), ProjectId("P"), false}};
}
inline B threeWayRequest(const std::string& id, const std::string& path) {
    return B::threeWayDiffAction{ThreeWayDiffAction::diff{FileId(id), at(path, kBase), remoteAt(path, kTarget), at(path, kSource), ProjectId("P"), false}};
}

// A document diff of the given sides (each a revision of `path`, or none) and flags; `conflicts` are
// open or decided changes of a three-way diff, each also a changed layer.
inline DocumentDiff diffOf(const std::string& path, std::optional<std::string> base, std::optional<std::string> local,
                           std::optional<std::string> remote, bool localChanges, bool remoteChanges, ConflictMap conflicts = {}) {
    auto side = [&](const std::optional<std::string>& revision) {
        if (!revision) return _DocumentDiff::Info::none();
        return _DocumentDiff::Info::plain(filestate_fixtures::info("100"), remoteAt(path, *revision));
    };
    auto url = [](const char* name) { return fundix::URL::fileURL(std::string("/diffs/") + name); };
    LayerMap layers;
    for (const auto& [id, state] : conflicts) layers.emplace(id, Layer{id, std::nullopt, std::vector<fundix::Json>{fundix::Json("c")}});
    if (localChanges && layers.empty()) layers.emplace("L1", Layer{"L1", std::nullopt, std::vector<fundix::Json>{fundix::Json("c")}});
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
        .localLayers = localChanges ? layers : LayerMap{},
        .remoteLayers = remoteChanges && remote ? layers : LayerMap{},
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
        .hasLocalModifications = localChanges,
        .hasRemoteModifications = remoteChanges,
    });
}

}  // namespace merge_item_rig
