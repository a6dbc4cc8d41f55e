/*
 * Drives the reducer behind one file's row on the sync screen, from the file state through diffs,
 * previews, conflicts and syncing to the row's removal. Most tests build a Harness with a row in
 * some state, set the file's records, then send a project action or call the reducer directly. A
 * closure passed along edits the expected model, and an empty closure says that nothing may
 * change. Effects are compared as dumped text: `nested` holds those sent while the action runs,
 * `pending` those put off until after it. Tests read `pending` between steps so that the next
 * expectation sees just the new effects.
 */
#include <gtest/gtest.h>

#include <store/RootStore.h>

#include "SyncFixtures.h"
#include "SyncItemHarness.h"

namespace sync_item_reducer_tests {

using namespace sync_item_harness;
using Sel = SyncItemSelectionState;
using Sec = SyncItemSection;
using Kind = SyncItemProgressKind;
using View = SyncItemReducer::View;
using Ctx = SyncItemReducer::Context;

// The progress a state is expected to show on entry: -1 for a fraction not yet known, and
// cancellable for diff, preview and resolving but not for processing and syncing.
SyncItemProgress progress(Kind kind) {
    return SyncItemProgress(kind, kind != Kind::processing && kind != Kind::syncing, ProgressModel(-1.0));
}
// The selection a row should hold for this diff. `state` carries the user's marks by id, such as
// L1, and its default means that nothing has been marked yet.
SelectionModel selectionOf(const DocumentDiff& diff, ConflictMap state = {}) {
    return makeSelectionModel({.changes = diff->changes(), .conflicts = diff->conflicts, .state = std::move(state)});
}
// Sets the row's fields outside the reducer, as the test's starting point.
void seed(Harness& h, const std::function<void(_SyncItem&)>& f) {
    // `f` runs twice, once on the live row and once on the expected model, so that later
    // comparisons start level. It must write the same value both times: a diff has to be built
    // outside the closure and captured, since two diffs with the same content aren't equal.
    h.call([&](View& row, const Ctx&) { row.modify([&](SyncItem& item) { f(item.mutate()); }); },
           [&](Model& m) { f(Harness::rowIn(m)); });
}

// ---- Lifting --------------------------------------------------------------------------------------

TEST(SyncItemLifter, ProjectActionsReachTheRowTheyNameAndEffectsComeBackAsProjectActions) {
    // Both reducers write to one journal, so its order shows who ran first. The closures capture
    // the pointer by value and outlive this scope's other locals inside the store, hence the
    // shared ownership.
    auto journal = std::make_shared<std::vector<std::string>>();
    using E = SyncItemEffect;
    store::Reducer<R, E> row([journal](const R& a, store::DispatchingMutatingStore<SyncItem, E> view) {
        journal->push_back(view.value()->id().rawValue + " " + dump(a));
        if (a.is<R::toggleSelection>()) {
            // The file action carries no file id. When it comes back as a project action the
            // lifter has added the id of the row that sent it; the second effect already wraps a
            // project action and comes back as that action.
            view.dispatch(Method::inCurrentScope(), E::fileAction{FileAction::open{}});
            view.dispatch(Method::inCurrentScope(), E::projectSyncAction{P::setName{"n"}});
        }
    });
    // The project reducer notes just the two kinds that the row sends back. Noting more would put
    // the cases' own actions into the journal as well.
    store::Reducer<P> top([journal](const P& a, store::DispatchingMutatingStore<Model, P>) {
        if (a.is<P::fileAction>() || a.is<P::setName>()) journal->push_back("project " + dump(a));
    });
    // The row reducer knows a single SyncItem and its actions. The lifter turns it into one over
    // the whole project model, which is what allows it to be joined with the project reducer.
    auto reducer = top | (row ^ SyncItemReducerActionLifter());
    std::map<FileId, SyncItem> items;
    for (const char* id : {"F", "G"}) items.emplace(FileId(id), sync_fixtures::row(id, S::processing));
    auto root = store::RootStore<P>::make(Model(makeProjectSyncModel(ProjectId("P"), true, "P", std::nullopt, true, true, items)),
                                          [reducer](const P& a, store::DispatchingMutatingStore<Model, P> s) { reducer(a, std::move(s)); });
    // The cancel names G inside the diff action itself, so the lifter has to look into the wrapped
    // action to find the row.
    const auto cancel = DiffAction(DiffAction::cancel{FileId("G"), kHead, ResolvedFileRevision::remote(kOrigin)});
    struct Case {
        P action;
        std::vector<std::string> reached;
    };
    // An id without a row, such as X, reaches nobody. `selectAll`, `initItem` and `removeItem`
    // reach no row either, although the last two name F, which exists: they're left to the
    // project. In the final case the row's own entry comes first, then its two effects in the
    // order they were sent.
    const std::vector<Case> cases = {
        {P::updateItem{FileId("G")}, {"G " + dump(R(R::update{}))}},
        {P::updateItem{FileId("X")}, {}},
        {P::fileStateUpdateNeeded{FileId("F")}, {"F " + dump(R(R::willUpdateFileState{}))}},
        {P::syncItemSyncProgressUpdated{FileId("F"), 0.5, "x"}, {"F " + dump(R(R::syncProgressUpdated{0.5, "x"}))}},
        {P::willSyncItem{FileId("F")}, {"F " + dump(R(R::syncWillStart{}))}},
        {P::diffAction{cancel}, {"G " + dump(R(R::diffAction{cancel}))}},
        {P::syncViewAction{SyncViewAction::itemAction{FileId("F"), SyncItemAction::upload, "c"}},
         {"F " + dump(R(R::itemAction{SyncItemAction::upload, "c"}))}},
        {P::syncViewAction{SyncViewAction::selectAll{std::nullopt}}, {}},
        {P::initItem{FileId("F")}, {}},
        {P::removeItem{FileId("F")}, {}},
        {P::syncViewAction{SyncViewAction::toggleSelection{FileId("G")}},
         {"G " + dump(R(R::toggleSelection{})), "project " + dump(P(P::fileAction{FileId("G"), FileAction::open{}})),
          "project " + dump(P(P::setName{"n"}))}},
    };
    for (const auto& c : cases) {
        journal->clear();
        root->dispatchAction(c.action);
        EXPECT_EQ(*journal, c.reached) << dump(c.action);
    }
    // Without a model nothing reaches a row.
    auto empty = store::RootStore<P>::make(Model(), [reducer](const P& a, store::DispatchingMutatingStore<Model, P> s) { reducer(a, std::move(s)); });
    journal->clear();
    empty->dispatchAction(P::updateItem{FileId("F")});
    EXPECT_TRUE(journal->empty());
}

TEST(SyncItemActions, DecodeByNameInTheirDeclaredOrder) {
    // A name's number is its place in the declaration, so inserting or moving an action shifts
    // these values.
    EXPECT_EQ(static_cast<int>(R::Name::update), 0);
    EXPECT_EQ(static_cast<int>(R::Name::applySelectionModel), 16);
    EXPECT_EQ(static_cast<int>(SyncItemEffect::Name::checkmarksAction), 5);
    // An action without arguments is written as a bare string, not as an object.
    EXPECT_EQ(dump(R(R::update{})), "\"update\"");
    // Arguments are read by position: 0.5 becomes the fraction, and the null in second place
    // becomes an absent description.
    fundix::Json values = fundix::Json::array({0.5, nullptr});
    fundix::Decoder decoder(values);
    store::ActionArguments args(decoder, false);
    EXPECT_EQ(R::make(R::Name::syncProgressUpdated, args), R(R::syncProgressUpdated{0.5, std::nullopt}));
    store::ActionArguments none;
    EXPECT_EQ(R::make(R::Name::update, none), R(R::update{}));
    // `syncFailed` needs an error as its argument, so an empty argument list is refused, whereas
    // `update` just above is content with none.
    EXPECT_THROW(R::make(R::Name::syncFailed, none), fundix::DecodingError);
    auto round = fundix::fromJson<R>(fundix::toJson(R(R::itemAction{SyncItemAction::toogle, "a"})));
    EXPECT_EQ(round, R(R::itemAction{SyncItemAction::toogle, "a"}));
}

// ---- State entry ------------------------------------------------------------------------------------

// Entering each state from a row that holds a diff of other revisions, a selection, previews, an
// error and a `mixed` check box, in section `toUpload`.
TEST(SyncItemStateEntry, EveryStateWritesItsRowAndStartsItsLoad) {
    using Pr = std::optional<Kind>;
    // The outcome is given as a difference from the seeded row, so a field the table doesn't
    // mention must keep its seeded value.
    struct Case {
        S state;
        std::optional<Sec> section;  // none: kept
        // none: the row ends without progress, unlike `section` and `selection`, where none means
        // kept
        Pr progress;
        // diff, previews and selection, dropped together
        bool clearsLoaded;
        std::optional<Sel> selection;  // none: kept
        bool clearsError;
        std::vector<std::string> after;  // effects after the commit
    };
    // Were this diff to match the file's present revisions, a loading state could make do with it
    // and ask for nothing. With other revisions on both sides the request has to appear.
    const auto old = diffOf(ResolvedFileRevision::remote(repo("a.sketch", "0000000")), ResolvedFileRevision::local(disk("a.sketch", 3)), std::nullopt);
    // The closing `false` in these three requests is the background flag: the harness has the
    // screen open unless a test closes it.
    const std::string diffReq = "defaultBackground " + dump(P(P::diffAction{DiffAction::diff{kFile, kHead, ResolvedFileRevision::local(kLocal), ProjectId("P"), false}}));
    const std::string remoteReq = "defaultBackground " + dump(P(P::diffAction{DiffAction::diff{kFile, kHead, ResolvedFileRevision::remote(kOrigin), ProjectId("P"), false}}));
    const std::string threeReq = "defaultBackground " + dump(P(P::threeWayDiffAction{
                                     ThreeWayDiffAction::diff{kFile, kHead, ResolvedFileRevision::local(kLocal), kOrigin, ProjectId("P"), false}}));
    const std::string previewReq = "defaultBackground " + dump(P(P::previewAction{PreviewAction::localPreview{kFile, old, ProjectId("P")}}));
    const std::string removal = "defaultBackground " + dump(P(P::removeItem{kFile}));
    // Take `loadingLocalDiff`: the seeded diff, selection, previews and offline error go, the
    // `mixed` check box turns on, a diff progress appears and one request waits for the commit.
    // Its failed state keeps the error, because that's what the row then shows, and turns the
    // check box off. `generatingLocalPreviews` must keep the diff, since the preview request
    // carries it. `done` puts off the row's own removal.
    const std::vector<Case> cases = {
        {S::processing, std::nullopt, Kind::processing, false, std::nullopt, true, {}},
        {S::disabledLocalDiff, Sec::toUpload, std::nullopt, true, std::nullopt, true, {}},
        {S::loadingLocalDiff, Sec::toUpload, Kind::diff, true, Sel::on, true, {diffReq}},
        {S::loadingLocalDiffCancelled, Sec::toUpload, std::nullopt, true, std::nullopt, true, {}},
        {S::loadingLocalDiffFailed, Sec::toUpload, std::nullopt, true, Sel::off, false, {}},
        {S::localDiffLoaded, Sec::toUpload, std::nullopt, false, std::nullopt, false, {}},
        {S::disabledRemoteDiff, Sec::toDownload, std::nullopt, true, std::nullopt, true, {}},
        {S::loadingRemoteDiff, Sec::toDownload, Kind::diff, true, Sel::on, true, {remoteReq}},
        {S::loadingRemoteDiffCancelled, Sec::toDownload, std::nullopt, true, Sel::on, true, {}},
        {S::loadingRemoteDiffFailed, Sec::toDownload, std::nullopt, true, Sel::on, false, {}},
        {S::remoteDiffLoaded, Sec::toDownload, std::nullopt, false, Sel::on, false, {}},
        {S::loading3wayDiff, Sec::toResolve, Kind::diff, true, Sel::on, true, {threeReq}},
        {S::loading3wayDiffCancelled, Sec::toResolve, std::nullopt, true, Sel::off, true, {}},
        {S::loading3wayDiffFailed, Sec::toResolve, std::nullopt, true, Sel::on, false, {}},
        {S::generatingLocalPreviews, std::nullopt, Kind::preview, false, std::nullopt, false, {previewReq}},
        {S::generatingLocalPreviewsFailed, std::nullopt, std::nullopt, false, std::nullopt, false, {}},
        {S::resolvingMine, Sec::toResolve, Kind::resolving, false, std::nullopt, false, {}},
        {S::resolvingTheirs, Sec::toResolve, Kind::resolving, false, std::nullopt, false, {}},
        {S::resolvingFailed, Sec::toResolve, std::nullopt, false, std::nullopt, false, {}},
        {S::uploading, Sec::uploading, Kind::syncing, false, std::nullopt, true, {}},
        {S::downloading, Sec::downloading, Kind::syncing, false, std::nullopt, true, {}},
        {S::added, Sec::toUpload, std::nullopt, true, Sel::on, true, {}},
        {S::removedLocally, Sec::toUpload, std::nullopt, true, Sel::on, true, {}},
        {S::renamedLocally, Sec::toUpload, std::nullopt, true, Sel::on, true, {}},
        {S::remote, Sec::toDownload, std::nullopt, true, Sel::on, true, {}},
        {S::removedRemotely, Sec::toDownload, std::nullopt, true, Sel::on, true, {}},
        {S::renamedRemotely, Sec::toDownload, std::nullopt, true, Sel::on, true, {}},
        {S::conflict, Sec::toResolve, std::nullopt, false, Sel::on, true, {}},
        {S::conflictResolved, Sec::toResolve, std::nullopt, false, Sel::on, false, {}},
        {S::merge3way, Sec::toDownload, std::nullopt, false, Sel::on, false, {}},
        {S::fix, Sec::toUpload, std::nullopt, false, Sel::off, false, {}},
        {S::oldFileFormat, Sec::toUpload, std::nullopt, false, Sel::off, false, {}},
        {S::versionMismatch, Sec::toUpload, std::nullopt, false, Sel::off, false, {}},
        {S::fileContentNotReadable, std::nullopt, std::nullopt, false, Sel::off, false, {}},
        {S::broken, std::nullopt, std::nullopt, false, Sel::off, false, {}},
        {S::invalid, std::nullopt, std::nullopt, false, Sel::off, false, {}},
        {S::done, std::nullopt, std::nullopt, false, Sel::off, true, {removal}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.state)));
        Harness h(S::processing);
        // Each of these fields is given a value that differs from what the states write or clear,
        // so a state that forgets one shows up in the comparison.
        seed(h, [&](_SyncItem& r) {
            r.diff = old;
            r.selection = selectionOf(old);
            r.previews = std::vector<PreviewSection>{};
            r.error = SyncError::offline();
            r.selectionState = Sel::mixed;
        });
        // The state is entered directly, not through an action, so that it can be checked without
        // file records that would lead to it.
        h.call([&](View& row, const Ctx& ctx) { SyncItemReducer::enterState(c.state, row, ctx); },
               [&](Model& m) {
                   auto& r = Harness::rowIn(m);
                   r.state = c.state;
                   if (c.section) r.section = *c.section;
                   r.progress = c.progress ? std::optional(progress(*c.progress)) : std::nullopt;
                   if (c.clearsLoaded) {
                       r.diff.reset();
                       r.previews.reset();
                       r.selection.reset();
                   }
                   // These two states drop a single loaded part, so `clearsLoaded`, which takes
                   // three at once, doesn't fit them. `merge3way` loses the selection but keeps
                   // the diff; the preview state loses the old previews but keeps the diff they're
                   // drawn from.
                   if (c.state == S::merge3way) r.selection.reset();
                   if (c.state == S::generatingLocalPreviews) r.previews.reset();
                   if (c.selection) r.selectionState = *c.selection;
                   if (c.clearsError) r.error.reset();
               });
        EXPECT_EQ(h.pending(), c.after);
        // Entering a state puts its requests off until the row has been written. A nested one
        // would run against the row before the change.
        EXPECT_TRUE(h.nested().empty());
    }
    // The two states no path leads to are reported and change nothing.
    for (S state : {S::localPreviewsLoaded, S::fixRemote}) {
        Harness h(S::added);
        h.call([&](View& row, const Ctx& ctx) { SyncItemReducer::enterState(state, row, ctx); });
        EXPECT_EQ(h.reports(), 1u);
    }
}

TEST(SyncItemStateEntry, CompletionCopiesRenamePathAndAutomaticDownloadFromTheRecords) {
    Harness h(S::processing);
    const Rename localRename(fundix::FilePath("x.sketch"), fundix::FilePath("a.sketch"));
    // A remote modification without a rename wins over a local one with a rename.
    h.setFileState(FileState(change(ModificationState::modified, localRename), change(ModificationState::modified), std::nullopt));
    // The expected row gets its new state and no rename: the remote modification is the one read,
    // and it has none, so the local `x.sketch` rename is passed over.
    h.call([](View& row, const Ctx& ctx) { SyncItemReducer::enterState(S::added, row, ctx); },
           [](Model& m) {
               auto& r = Harness::rowIn(m);
               r.state = S::added;
           });
    // With no remote modification left to win, the local rename now reaches the row.
    h.setFileState(FileState(change(ModificationState::none, localRename), std::nullopt, std::nullopt));
    h.setFile(filestate_fixtures::pathOnly("b.sketch"), RepoFileRef(), RepoFileRef());
    h.world().files.at(kFile).mutate().setShouldAutoGet(true);
    h.call([](View& row, const Ctx& ctx) { SyncItemReducer::enterState(S::added, row, ctx); },
           [&](Model& m) {
               auto& r = Harness::rowIn(m);
               r.rename = localRename;
               r.filePath.reset();  // neither origin nor a local pointer
               r.shouldAutoGet = true;
           });
    // While the file state loads there's no modification to read a rename from, so the row loses
    // the one it had. The path and the automatic download flag stay as they were.
    h.setFileState(FileStateLoadable::loading());
    h.call([](View& row, const Ctx& ctx) { SyncItemReducer::enterState(S::added, row, ctx); }, [](Model& m) { Harness::rowIn(m).rename.reset(); });
}

TEST(SyncItemStateEntry, MissingRecordsAndPointers) {
    {
        // No file record: the row's removal, nothing written.
        Harness h(S::loadingLocalDiff);
        h.removeFile();
        h.call([](View& row, const Ctx& ctx) { SyncItemReducer::enterState(S::added, row, ctx); });
        // The removal is sent at once here, whereas entering `done` puts it off until after the
        // commit.
        EXPECT_EQ(h.nested(), std::vector<std::string>{dump(P(P::removeItem{kFile}))});
    }
    {
        // No head: the local diff fails over silently; no origin: the remote and three-way diffs
        // are reported, and fail over keeping the row's error.
        Harness h(S::processing);
        h.setFile(onDisk(kLocal), RepoFileRef(), kOrigin);
        h.call([](View& row, const Ctx& ctx) { SyncItemReducer::enterState(S::loadingLocalDiff, row, ctx); },
               [](Model& m) {
                   auto& r = Harness::rowIn(m);
                   r.state = S::loadingLocalDiffFailed;
                   r.selectionState = Sel::off;
               });
        EXPECT_TRUE(h.reports() == 0);
        h.setFile(onDisk(kLocal), kHead, RepoFileRef());
        // Entering `loadingRemoteDiff` clears the row's error, as the table above shows, while its
        // failed state keeps it. That the offline error survives means the row goes to the failed
        // state without passing through the clearing.
        seed(h, [](_SyncItem& r) { r.error = SyncError::offline(); });
        h.call([](View& row, const Ctx& ctx) { SyncItemReducer::enterState(S::loadingRemoteDiff, row, ctx); },
               [](Model& m) {
                   auto& r = Harness::rowIn(m);
                   r.state = S::loadingRemoteDiffFailed;
                   r.section = Sec::toDownload;
                   r.selectionState = Sel::on;
                   r.filePath = fundix::FilePath("a.sketch");
               });
        EXPECT_EQ(h.reports(), 1u);
        h.call([](View& row, const Ctx& ctx) { SyncItemReducer::enterState(S::loading3wayDiff, row, ctx); },
               [](Model& m) {
                   auto& r = Harness::rowIn(m);
                   r.state = S::loading3wayDiffFailed;
                   r.section = Sec::toResolve;
               });
        // The count has started afresh since it was last read, so this is the three-way report
        // alone.
        EXPECT_EQ(h.reports(), 1u);
    }
    {
        // Previews without a diff.
        Harness h(S::localDiffLoaded);
        // The held diff is what the preview request is about; with none to send, the row goes
        // straight to the failed state and no progress appears.
        h.call([](View& row, const Ctx& ctx) { SyncItemReducer::enterState(S::generatingLocalPreviews, row, ctx); },
               [](Model& m) { Harness::rowIn(m).state = S::generatingLocalPreviewsFailed; });
        EXPECT_EQ(h.reports(), 1u);
    }
}

TEST(SyncItemStateEntry, LoadGateAsksForBackgroundDiffsOnlyWhenTheScreenIsClosed) {
    const auto request = [](bool background) {
        return std::vector<std::string>{"defaultBackground " + dump(P(P::diffAction{DiffAction::diff{
                                                                   kFile, kHead, ResolvedFileRevision::local(kLocal), ProjectId("P"), background}}))};
    };
    // `active` is whether the screen is open, `background` is the harness's answer when asked if
    // diffs may load behind a closed one, and `questions` counts how often it was asked.
    struct Case {
        bool active;
        bool background;
        std::vector<std::string> after;
        int questions;
    };
    // An open screen loads without asking. A closed one asks once: a yes sends the request with
    // its background flag set, a no sends nothing. In the last case the row still enters
    // `loadingLocalDiff` with its progress, since the gate holds back the request and not the
    // state.
    for (const auto& c : std::vector<Case>{{true, false, request(false), 0}, {false, true, request(true), 1}, {false, false, {}, 1}}) {
        Harness h(S::processing);
        h.setActive(c.active);
        h.diffsInBackground = c.background;
        h.call([](View& row, const Ctx& ctx) { SyncItemReducer::enterState(S::loadingLocalDiff, row, ctx); },
               [](Model& m) {
                   auto& r = Harness::rowIn(m);
                   r.state = S::loadingLocalDiff;
                   r.progress = progress(Kind::diff);
               });
        EXPECT_EQ(h.pending(), c.after);
        EXPECT_EQ(h.backgroundQuestions, c.questions);
    }
}

TEST(SyncItemStateEntry, LeavingALoadCancelsItFirst) {
    Harness h(S::processing);
    // The harness's own file state has a local modification, so a plain update leads to a local
    // diff load. Many tests below start this way.
    h.send(P::updateItem{kFile}, [](Model& m) {
        auto& r = Harness::rowIn(m);
        r.state = S::loadingLocalDiff;
        r.progress = progress(Kind::diff);
    });
    // Takes the load's request away, leaving the cancel to stand alone in the next expectation.
    h.pending();
    h.call([](View& row, const Ctx& ctx) { SyncItemReducer::enterState(S::added, row, ctx); },
           [](Model& m) {
               auto& r = Harness::rowIn(m);
               r.state = S::added;
               r.progress.reset();
           });
    // The cancel names the same file, head and local copy as the request did, which is how the
    // running load is identified.
    EXPECT_EQ(h.pending(), std::vector<std::string>{"syncAfter " + dump(P(P::diffAction{DiffAction::cancel{kFile, kHead, ResolvedFileRevision::local(kLocal)}}))});
    // Entering a state that ends the load cancels nothing.
    h.send(P::updateItem{kFile}, [](Model& m) {
        auto& r = Harness::rowIn(m);
        r.state = S::loadingLocalDiff;
        r.progress = progress(Kind::diff);
    });
    h.pending();
    // A load that failed has already ended, so a cancel here would be aimed at nothing.
    h.call([](View& row, const Ctx& ctx) { SyncItemReducer::enterState(S::loadingLocalDiffFailed, row, ctx); },
           [](Model& m) {
               auto& r = Harness::rowIn(m);
               r.state = S::loadingLocalDiffFailed;
               r.progress.reset();
               r.selectionState = Sel::off;
           });
    EXPECT_TRUE(h.pending().empty());
}

// ---- Update from the file state -------------------------------------------------------------------

TEST(SyncItemFileState, BothSidesChoseTheState) {
    using M = ModificationState;
    const Rename rename(fundix::FilePath("old.sketch"), fundix::FilePath("a.sketch"));
    // An empty optional means that the side has no modification record. `none` does have one, and
    // the rename it carries is what makes that side count as renamed.
    auto side = [&](std::optional<M> m) -> std::optional<FileModification> {
        if (!m) return std::nullopt;
        return *m == M::none ? change(M::none, rename) : change(*m);
    };
    const std::vector<std::optional<M>> sides = {std::nullopt, M::none, M::added, M::modified, M::removed};
    // Rows are the local side and columns the remote side, both in the order of `sides`. With both
    // modified (3,3) a three-way diff is loaded. Modified here and removed there (3,4) gives
    // `added`, a state of the upload section, and the reverse (4,3) gives `remote`, one of the
    // download section. A remote modification beside a mere local rename (1,3) is still diffed as
    // remote.
    const S table[5][5] = {
        {S::done, S::renamedRemotely, S::remote, S::loadingRemoteDiff, S::removedRemotely},
        {S::renamedLocally, S::renamedRemotely, S::invalid, S::loadingRemoteDiff, S::removedRemotely},
        {S::added, S::invalid, S::invalid, S::loadingRemoteDiff, S::invalid},
        {S::loadingLocalDiff, S::renamedRemotely, S::renamedRemotely, S::loading3wayDiff, S::added},
        {S::removedLocally, S::removedLocally, S::invalid, S::remote, S::invalid},
    };
    for (std::size_t l = 0; l < 5; ++l)
        for (std::size_t r = 0; r < 5; ++r) {
            // A new harness for each pair keeps a load begun by one from being cancelled by the
            // next.
            Harness h(S::processing);
            h.setFileState(FileState(side(sides[l]), side(sides[r]), std::nullopt));
            // Sent without a closure, so the model as a whole isn't compared; the state is what
            // matters here.
            h.send(P::updateItem{kFile});
            h.pending();
            EXPECT_EQ(h.row().state, table[l][r]) << l << "," << r;
        }
}

TEST(SyncItemFileState, FailuresStoreTheirErrorAndEnterAProblemState) {
    // Taking the base type lets one helper wrap both the file info errors and the diff errors.
    auto wrapped = [](fundix::Error e) { return SyncError(e); };
    struct Case {
        FileStateError failure;
        SyncError error;
        S state;
    };
    // The row stores the inner error, the file info or diff error itself, where the reducer has a
    // state for it. `fileModified` shows the fallback: the whole file state error is stored and
    // the row is `broken`. A version mismatch goes to `versionMismatch` when it comes from the
    // file info, and to `oldFileFormat` when it comes from a diff.
    const std::vector<Case> cases = {
        {FileStateError::fileInfo(FileInfoError::oldSketchFormat), wrapped(FileInfoError(FileInfoError::oldSketchFormat)), S::oldFileFormat},
        {FileStateError::fileInfo(FileInfoError::versionMismatch), wrapped(FileInfoError(FileInfoError::versionMismatch)), S::versionMismatch},
        {FileStateError::fileInfo(FileInfoError::duplicatedLayers), wrapped(FileInfoError(FileInfoError::duplicatedLayers)), S::fix},
        {FileStateError::fileInfo(FileInfoError::fileContentNotReadable), wrapped(FileInfoError(FileInfoError::fileContentNotReadable)),
         S::fileContentNotReadable},
        {FileStateError::fileInfo(FileInfoError::other), wrapped(FileInfoError(FileInfoError::other)), S::broken},
        {FileStateError::diff(DiffError::versionMismatch(std::nullopt, std::nullopt)), wrapped(DiffError::versionMismatch(std::nullopt, std::nullopt)),
         S::oldFileFormat},
        {FileStateError::diff(DiffError::duplicatedLayers()), wrapped(DiffError::duplicatedLayers()), S::fix},
        {FileStateError::diff(DiffError::broken()), wrapped(DiffError::broken()), S::broken},
        {FileStateError::diff(DiffError::fileModified(fundix::FilePath("a.sketch"))),
         wrapped(FileStateError::diff(DiffError::fileModified(fundix::FilePath("a.sketch")))), S::broken},
    };
    for (const auto& c : cases) {
        Harness h(S::processing);
        h.setFileState(FileStateLoadable::failure(c.failure));
        h.send(P::updateItem{kFile});
        EXPECT_EQ(h.row().state, c.state) << c.failure.description();
        EXPECT_EQ(h.row().error, c.error) << c.failure.description();
    }
}

TEST(SyncItemFileState, SyncingRowsWaitAndRowsWithoutStateGo) {
    Harness h(S::uploading);
    // The kind of progress is what makes the row wait. Its state stays `uploading` in the steps
    // below, yet once the progress is no longer `syncing` the same update acts on it.
    seed(h, [](_SyncItem& r) { r.progress = progress(Kind::syncing); });
    h.setFileState(FileState());
    h.send(P::updateItem{kFile}, [](Model&) {});  // nothing changes while the row syncs
    seed(h, [](_SyncItem& r) { r.progress = progress(Kind::diff); });
    // No state at all takes the row away, which is not the same as a state still loading: that one
    // turns the row to `processing` below.
    h.setFileState(std::nullopt);
    h.send(P::updateItem{kFile}, [](Model&) {});
    EXPECT_EQ(h.nested(), std::vector<std::string>{dump(P(P::removeItem{kFile}))});
    h.setFileState(FileStateLoadable::loading());
    h.send(P::updateItem{kFile}, [](Model& m) {
        auto& r = Harness::rowIn(m);
        r.state = S::processing;
        r.progress = progress(Kind::processing);
    });
}

// A file-state failure found while the row's diff loads: the cancelled state passed on the way
// must not take away the error the row is to show.
TEST(SyncItemFileState, AFailureFoundWhileLoadingKeepsItsError) {
    Harness h(S::processing);
    h.send(P::updateItem{kFile});
    h.pending();
    // The rest proves nothing unless a load is running, so the test stops here if there's none.
    ASSERT_EQ(h.row().state, S::loadingLocalDiff);
    h.setFileState(FileStateLoadable::failure(FileStateError::fileInfo(FileInfoError::broken)));
    // The row passes `loadingLocalDiffCancelled`, which clears the error, on its way to `broken`,
    // which keeps what it finds. The failure therefore has to be on the row after the first of
    // these has been entered; stored earlier and left at that, it would be gone.
    h.send(P::updateItem{kFile});
    EXPECT_EQ(h.pending().size(), 1u);  // the load's cancel
    EXPECT_EQ(h.row().state, S::broken);
    EXPECT_EQ(h.row().error, SyncError(FileInfoError(FileInfoError::broken)));
    // The error dialog then has an error to show.
    h.send(command(SyncItemAction::info));
    EXPECT_EQ(h.pending().size(), 1u);
}

// ---- Sync life ------------------------------------------------------------------------------------------

TEST(SyncItemSync, StartProgressFailureAndCompletion) {
    Harness h(S::added);
    // The direction comes from the row: an `added` row belongs to the upload section, so it goes
    // to `uploading` and into the section of that name.
    h.send(P::willSyncItem{kFile}, [](Model& m) {
        auto& r = Harness::rowIn(m);
        r.state = S::uploading;
        r.section = Sec::uploading;
        r.progress = progress(Kind::syncing);
    });
    // Fraction and description are replaced; the kind stays `syncing`, on which later updates rely
    // to leave the row alone.
    h.send(P::syncItemSyncProgressUpdated{kFile, 0.5, "x"}, [](Model& m) { Harness::rowIn(m).progress->progress = ProgressModel(0.5, "x"); });
    // A failure is kept whatever the update wrote; the section goes back to `toUpload`.
    h.setFileState(FileStateLoadable::failure(FileStateError::fileInfo(FileInfoError::broken)));
    h.send(P::syncItemSyncFailed{kFile, SyncError::offline()});
    EXPECT_EQ(h.row().error, SyncError::offline());
    EXPECT_EQ(h.row().section, Sec::toUpload);
    // The state comes from the file, which is unreadable by now, while the error shown is that of
    // the sync.
    EXPECT_EQ(h.row().state, S::broken);
    EXPECT_FALSE(h.row().progress);
    h.setFileState(FileState(change(ModificationState::added), std::nullopt, std::nullopt));
    // Completion brings the row up to date with the file state, which still says `added`, and
    // entering that state clears the error of the failed attempt.
    h.send(P::syncItemSyncCompleted{kFile});
    EXPECT_EQ(h.row().state, S::added);
    EXPECT_FALSE(h.row().error);
    // An aborted sync writes no error.
    h.send(P::willSyncItem{kFile});
    // Aborting still has to take the row out of the `uploading` section, just as a real failure
    // does.
    h.send(P::syncItemSyncFailed{kFile, SyncError::aborted()});
    EXPECT_FALSE(h.row().error);
    EXPECT_EQ(h.row().section, Sec::toUpload);
    // Progress outside a sync changes nothing.
    h.send(P::syncItemSyncProgressUpdated{kFile, 0.7, std::nullopt}, [](Model&) {});
}

TEST(SyncItemSync, FileStateNoticesSpareSyncingRows) {
    Harness h(S::downloading);
    seed(h, [](_SyncItem& r) { r.section = Sec::downloading; });
    h.send(P::fileStateUpdated{kFile}, [](Model&) {});  // spared
    // The two notices differ for a download: `fileStateUpdated` leaves the row alone, but the need
    // for an update turns it to `processing`. The uploading row below is spared by both.
    h.send(P::fileStateUpdateNeeded{kFile}, [](Model& m) {
        auto& r = Harness::rowIn(m);
        r.state = S::processing;
        r.progress = progress(Kind::processing);
    });
    Harness up(S::uploading);
    up.send(P::fileStateUpdateNeeded{kFile}, [](Model&) {});
    up.send(P::fileStateUpdated{kFile}, [](Model&) {});
}

// ---- Cancellation ---------------------------------------------------------------------------------------

TEST(SyncItemCancel, EachRunningStateStopsItsOwnWork) {
    {
        Harness h(S::processing);
        h.setFile(onDisk(kLocal), kHead, kOrigin);
        // A change on the remote side alone makes the update start a remote diff load, so the
        // cancel must name the origin revision and not the local copy.
        h.setFileState(FileState(std::nullopt, change(ModificationState::modified), std::nullopt));
        h.send(P::updateItem{kFile});
        h.pending();
        h.send(P::syncViewAction{SyncViewAction::cancelProgress{kFile}});
        EXPECT_EQ(h.row().state, S::loadingRemoteDiffCancelled);
        EXPECT_EQ(h.pending(),
                  std::vector<std::string>{"syncAfter " + dump(P(P::diffAction{DiffAction::cancel{kFile, kHead, ResolvedFileRevision::remote(kOrigin)}}))});
    }
    {
        // A download: the handler is cancelled and cleared, the download cancelled, the row updated.
        Harness h(S::downloading);
        // The test keeps its own reference, so the handler can still be asked after the row has
        // let go of it.
        auto handler = std::make_shared<fundix::DelayedCancellation>();
        seed(h, [&](_SyncItem& r) {
            r.cancellationHandler = handler;
            r.progress = progress(Kind::syncing);
        });
        h.send(P::syncViewAction{SyncViewAction::cancelProgress{kFile}});
        EXPECT_TRUE(handler->isCancelled());
        EXPECT_FALSE(h.row().cancellationHandler);
        EXPECT_EQ(h.pending(), std::vector<std::string>{"syncAfter " + dump(P(P::fileAction{kFile, FileAction::cancelDownload{}}))});
    }
    {
        // Nothing runs: reported, then brought up to date.
        Harness h(S::done);
        // `done` has no work to stop, so the report is followed by an ordinary update, which finds
        // the harness's local modification and starts to load its diff.
        h.send(P::syncViewAction{SyncViewAction::cancelProgress{kFile}});
        EXPECT_EQ(h.reports(), 1u);
        h.pending();
        EXPECT_EQ(h.row().state, S::loadingLocalDiff);
    }
}

// ---- Diff results ----------------------------------------------------------------------------------------

TEST(SyncItemDiffResults, ALocalDiffIsStoredAndPreviewsFollow) {
    Harness h(S::processing);
    h.send(P::updateItem{kFile});
    h.pending();
    // One diff is used for the action and for the expectations, because a diff is equal to itself
    // alone.
    const auto diff = localDiff();
    // Another local copy (the document was saved again): dropped.
    h.send(P::diffAction{DiffAction::diffLoaded{kFile, kHead, ResolvedFileRevision::local(disk("a.sketch", 99)), diff, FileDiffState::modified}});
    EXPECT_EQ(h.row().state, S::loadingLocalDiff);
    // The file, head and local copy now match the running load, so the diff is stored with a fresh
    // selection. The row doesn't rest in `localDiffLoaded` but goes straight on to its previews.
    h.send(P::diffAction{DiffAction::diffLoaded{kFile, kHead, ResolvedFileRevision::local(kLocal), diff, FileDiffState::modified}});
    EXPECT_EQ(h.row().state, S::generatingLocalPreviews);
    EXPECT_EQ(h.row().selection, selectionOf(diff));
    EXPECT_EQ(h.pending(), std::vector<std::string>{"defaultBackground " + dump(P(P::previewAction{PreviewAction::localPreview{kFile, diff, ProjectId("P")}}))});
    h.send(P::previewAction{PreviewAction::localPreviewLoaded{kFile, {}}});
    EXPECT_EQ(h.row().state, S::localDiffLoaded);
    // An empty answer is an answer: the previews are present and empty, which is different from
    // not loaded.
    EXPECT_TRUE(h.row().previews && h.row().previews->empty());
    // A late diff in `localDiffLoaded` is dropped.
    h.send(P::diffAction{DiffAction::diffLoaded{kFile, kHead, ResolvedFileRevision::local(kLocal), localDiff(), FileDiffState::modified}});
    // The late action carried a newly built diff, so this comparison would fail if it had replaced
    // the held one, even though their content is alike.
    EXPECT_EQ(h.row().diff, diff);
}

// The program's own commands look at no screen: a loaded local diff asks for no previews, and
// neither does the check box nor reopening the screen.
TEST(SyncItemDiffResults, WithoutAViewerALocalDiffAsksForNoPreviews) {
    Harness h(S::processing);
    // With this off the row must stop at `localDiffLoaded`, where it would otherwise go on to
    // `generatingLocalPreviews`.
    h.previewsWanted = false;
    h.send(P::updateItem{kFile});
    h.pending();
    const auto diff = localDiff();
    h.send(P::diffAction{DiffAction::diffLoaded{kFile, kHead, ResolvedFileRevision::local(kLocal), diff, FileDiffState::modified}});
    EXPECT_EQ(h.row().state, S::localDiffLoaded);
    EXPECT_EQ(h.row().diff, diff);
    EXPECT_EQ(h.row().selection, selectionOf(diff));
    EXPECT_FALSE(h.row().progress);
    EXPECT_EQ(h.pending(), std::vector<std::string>{});
    // Both actions bring the row back to a state where previews could be asked for. Neither may do
    // so, and neither may drop the held diff and load it again.
    for (const P& again : {P(P::syncViewAction{SyncViewAction::toggleSelection{kFile}}), P(P::updateItem{kFile})}) {
        h.send(again);
        EXPECT_EQ(h.row().state, S::localDiffLoaded) << dump(again);
        EXPECT_EQ(h.row().diff, diff) << dump(again);
        EXPECT_EQ(h.pending(), std::vector<std::string>{}) << dump(again);
    }
    // Doing without previews is a normal path, so nothing is reported.
    EXPECT_EQ(h.reports(), 0u);
}

TEST(SyncItemDiffResults, FailuresAreStoredOnlyWhileTheScreenIsOpen) {
    Harness h(S::processing);
    h.send(P::updateItem{kFile});
    h.pending();
    h.setActive(false);
    // The failure matches the running load, so the closed screen is the sole reason for dropping
    // it. The same action is stored below once the screen is open again.
    h.send(P::diffAction{DiffAction::diffLoadingFailed{kFile, kHead, ResolvedFileRevision::local(kLocal), DiffError::broken()}});
    EXPECT_EQ(h.row().state, S::loadingLocalDiff);
    h.setActive(true);
    h.send(P::diffAction{DiffAction::diffLoadingFailed{kFile, kHead, ResolvedFileRevision::local(kLocal), DiffError::broken()}});
    EXPECT_EQ(h.row().state, S::loadingLocalDiffFailed);
    EXPECT_EQ(h.row().error, SyncError(DiffError::broken()));
    // Reload asks again.
    h.send(command(SyncItemAction::reload));
    EXPECT_EQ(h.row().state, S::loadingLocalDiff);
    // The failed load is over, so the reload leaves one new request and no cancel.
    EXPECT_EQ(h.pending().size(), 1u);
}

TEST(SyncItemDiffResults, AThreeWayDiffEntersConflictOrMerge) {
    struct Case {
        ConflictMap conflicts;
        S state;
    };
    // What counts is a mark still at `conflict`, not the presence of an entry: L1 already set to
    // `local` needs no decision and goes to `merge3way`, just like an empty map.
    for (const auto& c : std::vector<Case>{{{}, S::merge3way},
                                           {{{"L1", CheckmarkState::local}}, S::merge3way},
                                           {{{"L1", CheckmarkState::conflict}}, S::conflict}}) {
        Harness h(S::processing);
        // Both sides modified is the pair that starts a three-way load.
        h.setFileState(FileState(change(ModificationState::modified), change(ModificationState::modified), std::nullopt));
        h.send(P::updateItem{kFile});
        h.pending();
        ASSERT_EQ(h.row().state, S::loading3wayDiff);
        // A local side that is a repository revision never matches.
        h.send(P::threeWayDiffAction{ThreeWayDiffAction::diffLoaded{kFile, kHead, ResolvedFileRevision::remote(kHead), kOrigin,
                                                                            threeWayDiff(c.conflicts), ThreeWayFileDiffState::conflict}});
        EXPECT_EQ(h.row().state, S::loading3wayDiff);
        // The local copy now matches as well as the head and the origin, so the same diff is
        // accepted.
        h.send(P::threeWayDiffAction{ThreeWayDiffAction::diffLoaded{kFile, kHead, ResolvedFileRevision::local(kLocal), kOrigin,
                                                                            threeWayDiff(c.conflicts), ThreeWayFileDiffState::conflict}});
        EXPECT_EQ(h.row().state, c.state);
    }
}

// ---- Checkmarks -----------------------------------------------------------------------------------------

class SyncItemConflict : public ::testing::Test {
protected:
    // A row in `conflict` on a three-way diff with conflicts on L1 and L2.
    void SetUp() override {
        // Walks the row there as a user would: both sides modified, an update that starts the
        // three-way load, then its result with two open conflicts.
        h.setFileState(FileState(change(ModificationState::modified), change(ModificationState::modified), std::nullopt));
        h.send(P::updateItem{kFile});
        h.pending();
        h.send(P::threeWayDiffAction{ThreeWayDiffAction::diffLoaded{kFile, kHead, ResolvedFileRevision::local(kLocal), kOrigin, diff,
                                                                            ThreeWayFileDiffState::conflict}});
        ASSERT_EQ(h.row().state, S::conflict);
    }
    CheckmarksAction resolved(tessel::CheckmarkResponse response) { return CheckmarksAction::resolved{kFile, std::move(response)}; }
    Harness h{S::processing};
    // One diff for the whole fixture. The row holds it and the tests send it back, and a selection
    // made on another diff, even one built alike, wouldn't be taken as belonging to the row.
    const DocumentDiff diff = threeWayDiff({{"L1", CheckmarkState::conflict}, {"L2", CheckmarkState::conflict}});
};

TEST_F(SyncItemConflict, ResolveMineMergesTheAnswerIntoTheDecisions) {
    h.send(command(SyncItemAction::resolveMine));
    EXPECT_EQ(h.row().state, S::resolvingMine);
    // The request carries the held diff and one mark for the whole batch; the answer comes back
    // later as a separate action.
    EXPECT_EQ(h.pending(), std::vector<std::string>{"defaultBackground " + dump(P(P::checkmarksAction{CheckmarksAction::resolve{kFile, diff, CheckmarkState::batchLocal}}))});
    // `res` wins over `deact`, which wins over `act`.
    h.send(P::checkmarksAction{resolved({std::vector<std::string>{"L1", "L2"}, std::vector<std::string>{"L1"},
                                                 std::map<std::string, CheckmarkState>{{"L2", CheckmarkState::local}, {"L1", CheckmarkState::local}}})});
    EXPECT_EQ(h.row().state, S::conflictResolved);
    EXPECT_EQ(h.row().selection.value()->state, (ConflictMap{{"L1", CheckmarkState::local}, {"L2", CheckmarkState::local}}));
    h.send(command(SyncItemAction::apply));
    // Applying hands over the diff together with the decisions, because the merge needs both.
    EXPECT_EQ(h.nested(), std::vector<std::string>{dump(P(P::fileAction{kFile, FileAction::chained{ChainedFileAction::merge(diff, h.row().selection),
                                                                                                    DownloadFilesPostflightAction::none(), true}}))});
}

// A resolution that arrives after the user cancelled it must not overwrite the decisions made since.
TEST_F(SyncItemConflict, ALateResolutionIsDropped) {
    h.send(command(SyncItemAction::resolveTheirs));
    h.pending();
    // Cancelling a resolution returns the row to `conflict` with its diff still held, so the user
    // can go on deciding.
    h.send(P::syncViewAction{SyncViewAction::cancelProgress{kFile}});
    EXPECT_EQ(h.row().state, S::conflict);
    const auto decided = h.row().selection;
    // Taken in, this answer would set L1 and L2 to `remote` and move the row to
    // `conflictResolved`. The row isn't resolving any more, so the answer is ignored, and the
    // failure after it stores no error either.
    h.send(P::checkmarksAction{resolved({std::nullopt, std::nullopt, std::map<std::string, CheckmarkState>{{"L1", CheckmarkState::remote}, {"L2", CheckmarkState::remote}}})}, [](Model&) {});
    h.send(P::checkmarksAction{CheckmarksAction::resolveFailed{kFile, CheckmarksError::other(fundix::GenericError("late"))}}, [](Model&) {});
    EXPECT_EQ(h.row().state, S::conflict);
    EXPECT_EQ(h.row().selection, decided);
    EXPECT_FALSE(h.row().error);
}

TEST_F(SyncItemConflict, SelectionsMoveTheRowBetweenConflictAndResolved) {
    // The two conflicts may be decided for different sides; the row is resolved as soon as none is
    // open.
    auto all = selectionOf(diff, {{"L1", CheckmarkState::local}, {"L2", CheckmarkState::remote}});
    h.send(P::syncItemApplySelectionModel{kFile, diff, all});
    EXPECT_EQ(h.row().state, S::conflictResolved);
    EXPECT_EQ(h.row().selection, all);
    // L2 has lost its decision, so one conflict is open again and the row has to go back.
    auto reopened = selectionOf(diff, {{"L1", CheckmarkState::local}});
    h.send(P::syncItemApplySelectionModel{kFile, diff, reopened});
    EXPECT_EQ(h.row().state, S::conflict);
    // A decided row keeps its decisions when it is brought up to date on the same diff: a refresh or a
    // failed sync would otherwise throw away every conflict the user resolved.
    h.send(P::syncItemApplySelectionModel{kFile, diff, all});
    // Both sides are still modified, which would normally start a three-way load and clear the
    // diff with its selection. The held diff is for the same revisions, so the row keeps it.
    h.send(P::updateItem{kFile});
    EXPECT_EQ(h.row().state, S::conflictResolved);
    EXPECT_EQ(h.row().selection, all);
    EXPECT_TRUE(h.pending().empty());  // the held diff is not asked for again
    // A failed sync also brings the row up to date, and then stores its own error beside the kept
    // decisions.
    h.send(P::syncItemSyncFailed{kFile, SyncError::offline()});
    EXPECT_EQ(h.row().state, S::conflictResolved);
    EXPECT_EQ(h.row().selection, all);
    EXPECT_EQ(h.row().error, SyncError::offline());
    // Restarting the merge drops the decisions.
    h.send(command(SyncItemAction::restartMerge));
    EXPECT_EQ(h.row().state, S::conflict);
    EXPECT_EQ(h.row().selection, selectionOf(diff));
}

// ---- Local selection ---------------------------------------------------------------------------------------

class SyncItemLocalSelection : public ::testing::Test {
protected:
    void SetUp() override {
        // Three steps lead to `localDiffLoaded`: the update starts the load, the diff starts the
        // previews, and the previews end the wait. The effects are taken away in between, so the
        // tests begin with none.
        h.send(P::updateItem{kFile});
        h.pending();
        h.send(P::diffAction{DiffAction::diffLoaded{kFile, kHead, ResolvedFileRevision::local(kLocal), diff, FileDiffState::modified}});
        h.pending();
        h.send(P::previewAction{PreviewAction::localPreviewLoaded{kFile, {}}});
        ASSERT_EQ(h.row().state, S::localDiffLoaded);
    }
    SelectionModel with(ConflictMap state) { return selectionOf(diff, std::move(state)); }
    Harness h{S::processing};
    const DocumentDiff diff = localDiff();
};

TEST_F(SyncItemLocalSelection, TheCheckBoxFollowsTheModelAndTellsTheProjectAcrossOff) {
    const std::string toggle = dump(P(P::syncViewAction{SyncViewAction::toggleSelection{kFile}}));
    struct Step {
        ConflictMap state;
        Sel expected;
        bool toggles;
    };
    // The steps run on one row, each starting from the check box the last one left. With L1
    // cancelled one of two changes is still chosen, hence `mixed`; with both cancelled it's `off`.
    // The project is told when the row enters or leaves `off`: `mixed` to `off` tells it, `off` to
    // `off` doesn't, `off` to `on` does, and the first step, `on` to `mixed`, stays silent.
    const std::vector<Step> steps = {
        {{{"L1", CheckmarkState::cancel}}, Sel::mixed, false},
        {{{"L1", CheckmarkState::cancel}, {"L2", CheckmarkState::cancel}}, Sel::off, true},
        {{{"L1", CheckmarkState::cancel}, {"L2", CheckmarkState::cancel}}, Sel::off, false},
        {{}, Sel::on, true},
    };
    for (const auto& step : steps) {
        h.send(P::syncItemApplySelectionModel{kFile, diff, with(step.state)});
        EXPECT_EQ(h.row().selectionState, step.expected);
        EXPECT_EQ(h.row().selection, with(step.state));
        // The toggle is nested, sent while the selection is being applied; the next test depends
        // on that order.
        EXPECT_EQ(h.nested(), step.toggles ? std::vector<std::string>{toggle} : std::vector<std::string>{});
        h.pending();
    }
}

// The project's toggle runs before the row's check box changes, so it reads the previous state:
// going from `mixed` to `off` it sees the row `mixed`.
TEST_F(SyncItemLocalSelection, TheProjectsToggleSeesThePreviousCheckBox) {
    h.send(P::syncItemApplySelectionModel{kFile, diff, with({{"L1", CheckmarkState::cancel}})});
    h.nested();
    // `toggleSaw` gathers the check box as it stood whenever the project's toggle ran; clearing it
    // leaves the next step's reading alone.
    h.toggleSaw.clear();
    h.send(P::syncItemApplySelectionModel{kFile, diff, with({{"L1", CheckmarkState::cancel}, {"L2", CheckmarkState::cancel}})});
    EXPECT_EQ(h.nested().size(), 1u);
    EXPECT_EQ(h.toggleSaw, std::vector<Sel>{Sel::mixed});
    EXPECT_EQ(h.row().selectionState, Sel::off);
    // And from `off` the project sees a deselected row, which it selects.
    h.send(P::syncItemApplySelectionModel{kFile, diff, with({{"L1", CheckmarkState::cancel}})});
    // The list wasn't cleared in between, so it shows both readings in order.
    EXPECT_EQ(h.toggleSaw, (std::vector<Sel>{Sel::mixed, Sel::off}));
    EXPECT_EQ(h.row().selectionState, Sel::mixed);
}

TEST_F(SyncItemLocalSelection, ReopeningTheScreenKeepsTheUsersSelection) {
    auto mine = with({{"L1", CheckmarkState::cancel}});
    h.send(P::syncItemApplySelectionModel{kFile, diff, mine});
    // The update finds the diff still current and asks for its previews again. Had it loaded the
    // diff anew, the selection would have been rebuilt and the cancelled L1 chosen again.
    h.send(P::updateItem{kFile});
    EXPECT_EQ(h.row().state, S::generatingLocalPreviews);
    EXPECT_EQ(h.row().selection, mine);
    EXPECT_EQ(h.row().selectionState, Sel::mixed);
    h.pending();
    // A selection made on another diff brings the row up to date instead.
    h.send(P::syncItemApplySelectionModel{kFile, remoteDiff(), with({})});
    // The offered selection has no marks and would have turned the check box on; since its diff
    // isn't the held one, it's left out and the user's marks stay.
    EXPECT_EQ(h.row().selection, mine);
    h.pending();
}

// ---- Row commands -----------------------------------------------------------------------------------------

TEST(SyncItemCommands, RevertAsksFirstUnlessForcedOrRemoved) {
    Harness h(S::localDiffLoaded);
    // The request sent once the revert is certain, whether by the word `force` or because the row
    // is removed locally.
    const std::string revert =
        dump(P(P::fileAction{kFile, FileAction::chained{ChainedFileAction::revert(), DownloadFilesPostflightAction::revealInFinder(), true}}));
    h.send(command(SyncItemAction::revert));
    auto dialog = h.nested();
    // The lines below read the first entry, so the test must stop if there is none.
    ASSERT_EQ(dialog.size(), 1u);
    EXPECT_NE(dialog[0].find("You're going to revert your local changes"), std::string::npos);
    EXPECT_NE(dialog[0].find("force"), std::string::npos);
    // The word is compared exactly: with a capital letter it isn't the confirmation, and the
    // question is asked again.
    h.send(command(SyncItemAction::revert, "Force"));
    EXPECT_NE(h.nested().at(0).find("You're going to revert"), std::string::npos);
    h.send(command(SyncItemAction::revert, "force"));
    EXPECT_EQ(h.nested(), std::vector<std::string>{revert});
    Harness removed(S::removedLocally);
    removed.send(command(SyncItemAction::revert));
    EXPECT_EQ(removed.nested(), std::vector<std::string>{revert});
}

TEST(SyncItemCommands, RequestsCarryTheRowsFile) {
    auto chained = [](ChainedFileAction a) { return dump(P(P::fileAction{kFile, FileAction::chained{std::move(a), DownloadFilesPostflightAction::none(), true}})); };
    const std::string download = dump(P(P::download{{kFile}, true}));
    struct Case {
        SyncItemAction action;
        std::optional<std::string> arg;
        std::vector<std::string> nested;
    };
    // `get`, `rename` and `download` come down to the same download, and the argument given to
    // `rename` plays no part in it. `upload` passes its argument on as the comment, or none.
    // `remove` sends two requests, and their order counts: the row goes first, then the file.
    const std::vector<Case> cases = {
        {SyncItemAction::open, std::nullopt, {dump(P(P::fileAction{kFile, FileAction::open{}}))}},
        {SyncItemAction::reveal, std::nullopt, {dump(P(P::fileAction{kFile, FileAction::reveal{}}))}},
        {SyncItemAction::upload, "comment", {dump(P(P::upload{{kFile}, "comment"}))}},
        {SyncItemAction::upload, std::nullopt, {dump(P(P::upload{{kFile}, std::nullopt}))}},
        {SyncItemAction::get, std::nullopt, {download}},
        {SyncItemAction::rename, "x", {download}},
        {SyncItemAction::download, std::nullopt, {download}},
        {SyncItemAction::remove, std::nullopt, {dump(P(P::removeItem{kFile})), chained(ChainedFileAction::remove())}},
        {SyncItemAction::migrate, std::nullopt, {chained(ChainedFileAction::migrate())}},
    };
    for (const auto& c : cases) {
        Harness h(S::added);
        h.send(command(c.action, c.arg));
        EXPECT_EQ(h.nested(), c.nested) << rawValue(c.action);
    }
    Harness h(S::fix);
    h.send(command(SyncItemAction::fix));
    EXPECT_EQ(h.nested(), std::vector<std::string>{chained(ChainedFileAction::fix())});
    // The row shows that it's busy as soon as the repair has been requested, without waiting for
    // the file state to change.
    EXPECT_EQ(h.row().state, S::processing);
    h.send(command(SyncItemAction::toogle));
    h.send(command(SyncItemAction::toogle));
    EXPECT_TRUE(h.row().isCollapsed);
}

TEST(SyncItemCommands, TheErrorDialogOffersTheRepairThatFits) {
    // The buttons send the row's own commands, so a repair from the dialog takes the same path as
    // one chosen on the row.
    const auto fix = P(P::syncViewAction{SyncViewAction::itemAction{kFile, SyncItemAction::fix, std::nullopt}});
    const auto migrate = P(P::syncViewAction{SyncViewAction::itemAction{kFile, SyncItemAction::migrate, std::nullopt}});
    struct Case {
        SyncError error;
        std::optional<std::pair<std::string, P>> repair;
    };
    // A repair is offered for the old format, by migrating, and for duplicated layers, by fixing,
    // whether the file info or a diff found them. The other errors here have no repair to offer.
    const std::vector<Case> cases = {
        {SyncError(FileInfoError(FileInfoError::oldSketchFormat)), std::pair{std::string("Migrate"), migrate}},
        {SyncError(FileInfoError(FileInfoError::duplicatedLayers)), std::pair{std::string("Fix"), fix}},
        {SyncError(DiffError::duplicatedLayers()), std::pair{std::string("Fix"), fix}},
        {SyncError(DiffError::broken()), std::nullopt},
        {SyncError(FileInfoError(FileInfoError::versionMismatch)), std::nullopt},
        {SyncError::offline(), std::nullopt},
    };
    for (const auto& c : cases) {
        auto buttons = SyncItemReducer::repairButtons(c.error, kFile);
        // A failed ASSERT ends the test, so past this point a case without buttons is one that
        // expects none.
        ASSERT_EQ(buttons.has_value(), c.repair.has_value()) << c.error.description();
        if (!buttons) continue;
        ASSERT_EQ(buttons->elements.size(), 2u);
        EXPECT_EQ(buttons->elements[0].first.title, c.repair->first);
        EXPECT_EQ(buttons->elements[0].second, c.repair->second);
        EXPECT_EQ(buttons->elements[1].first, DialogButton::cancel());
        // The cancel button carries no action, so pressing it merely closes the dialog.
        EXPECT_FALSE(buttons->elements[1].second);
    }
    // The button is one shared object: two calls must give the same address, not just equal
    // values.
    EXPECT_EQ(&SyncItemReducer::fixButton(), &SyncItemReducer::fixButton());
    // Without an error there is no dialog.
    Harness h(S::broken);
    // The dialog needs an error to show; a `broken` row without one is a misfit, so it's reported
    // and left unchanged. `report` below behaves alike.
    h.send(command(SyncItemAction::info), [](Model&) {});
    EXPECT_EQ(h.reports(), 1u);
    h.send(command(SyncItemAction::report), [](Model&) {});
    EXPECT_EQ(h.reports(), 1u);
}

TEST(SyncItemCommands, MisfitCommandsAreReported) {
    struct Case {
        S state;
        SyncItemAction action;
        S after;  // reload and restart bring the row up to date
    };
    // A misfit command is reported once and, where nothing sensible can be done, leaves the state
    // alone. `reload` and `restartMerge` still update the row after the report, and the harness's
    // local modification then leads to `loadingLocalDiff`, whatever the row was before.
    const std::vector<Case> cases = {
        {S::added, SyncItemAction::apply, S::added},
        {S::conflict, SyncItemAction::resolveMine, S::conflict},  // no diff
        {S::done, SyncItemAction::reload, S::loadingLocalDiff},
        {S::added, SyncItemAction::restartMerge, S::loadingLocalDiff},
        {S::added, SyncItemAction::inspect, S::added},  // no diff
    };
    for (const auto& c : cases) {
        // The row is given a state and nothing else, so states that normally come with a diff,
        // such as `conflict`, are without one here.
        Harness h(c.state);
        h.send(command(c.action));
        EXPECT_EQ(h.reports(), 1u) << rawValue(c.action);
        EXPECT_EQ(h.row().state, c.after) << rawValue(c.action);
        h.pending();
    }
    // A failed preview generation is tried again.
    Harness h(S::generatingLocalPreviewsFailed);
    const auto diff = localDiff();  // one diff for the row and its expected state: a diff is the same only as itself
    seed(h, [&](_SyncItem& r) { r.diff = diff; });
    // With the diff still held, a reload goes back to the previews alone and doesn't load the diff
    // again.
    h.send(command(SyncItemAction::reload));
    EXPECT_EQ(h.row().state, S::generatingLocalPreviews);
    EXPECT_EQ(h.pending().size(), 1u);
}

TEST(SyncItemCommands, InspectionOpensTheInspectorInTheSectionsMode) {
    Harness h(S::localDiffLoaded);
    const auto diff = localDiff();
    seed(h, [&](_SyncItem& r) { r.diff = diff; });
    h.send(command(SyncItemAction::inspect, "L1"));
    // The row starts in `toUpload`, which gives the upload mode. The command's argument goes along
    // as the layer to show, here L1.
    EXPECT_EQ(h.nested(), std::vector<std::string>{dump(P::route(SyncRoutingAction::inspect{kFile, ProjectId("P"), diff, std::nullopt, "L1",
                                                                                             SyncInspectMode::upload}))});
    // A row to resolve is inspected in the download mode. `resolve` opens the same inspector as
    // `inspect`, and without an argument no layer is named.
    seed(h, [&](_SyncItem& r) { r.section = Sec::toResolve; });
    h.send(P::syncViewAction{SyncViewAction::itemAction{kFile, SyncItemAction::resolve, std::nullopt}});
    EXPECT_EQ(h.nested(), std::vector<std::string>{dump(P::route(SyncRoutingAction::inspect{kFile, ProjectId("P"), diff, std::nullopt, std::nullopt,
                                                                                             SyncInspectMode::download}))});
    // `upToDate` has no mode to inspect in, so the command is reported although a diff is held.
    seed(h, [&](_SyncItem& r) { r.section = Sec::upToDate; });
    h.send(command(SyncItemAction::inspect));
    EXPECT_EQ(h.reports(), 1u);
    // No visual changes: told so, even without a file record.
    h.removeFile();
    // The empty list of changes is what makes this diff one without visual changes. It has to be
    // noticed before the file record is looked up, since that record is gone by now.
    const auto unchanged = diffOf(std::nullopt, std::nullopt, std::nullopt, {});
    seed(h, [&](_SyncItem& r) { r.diff = unchanged; });
    h.send(command(SyncItemAction::inspect));
    EXPECT_EQ(h.pending(), std::vector<std::string>{"syncAfter " + dump(P::route(SyncRoutingAction::displayError{SyncError::noVisualChangeset(), std::nullopt}))});
}

TEST(SyncItemTeardown, CancelsTheLoadAndClearsWhatTheRowHeld) {
    Harness h(S::processing);
    // The remote change alone leads to a remote diff load, which gives the teardown something to
    // cancel.
    h.setFileState(FileState(std::nullopt, change(ModificationState::modified), std::nullopt));
    h.send(P::updateItem{kFile});
    h.pending();
    h.send(P::teardownItem{kFile});
    // Leaving the load sends its cancel, and entering the cancelled state clears the diff and the
    // error, so the teardown ends with the row empty and one effect waiting.
    EXPECT_EQ(h.row().state, S::loadingRemoteDiffCancelled);
    EXPECT_EQ(h.pending().size(), 1u);
    EXPECT_FALSE(h.row().diff);
    EXPECT_FALSE(h.row().error);
}

}  // namespace sync_item_reducer_tests
