#include <tesselcore/Merge/MergeBranchItemReducer.h>
#include <tesselcore/Merge/MergeBranchModel.h>

#include <store/RootStore.h>
#include <store/StoreObject.h>
#include <tesselcore/Merge/MergeBranchAction.h>

#include <gtest/gtest.h>

#include "../FileState/FileStateFixtures.h"

namespace merge_model_tests {

using namespace tesselcore;
using namespace tessel;
using fundix::FilePath;
using filestate_fixtures::repo;

MergeBranchModel newModel() {
    return _MergeBranchModel::make(ProjectId("P"), BranchId("S"), fundix::SHA("1111111"), BranchId("T"), fundix::SHA("2222222"), "Project",
                                   std::string("Merge S into T"));
}

TEST(MergeBranchModel, NewAndEmptyModels) {
    auto model = newModel();
    EXPECT_EQ(model->projectId(), ProjectId("P"));
    EXPECT_EQ(model->source(), BranchId("S"));
    EXPECT_EQ(model->targetSHA(), fundix::SHA("2222222"));
    EXPECT_EQ(model->defaultComment, "Merge S into T");
    EXPECT_TRUE(model->isDefaultCommentEditingEnabled);
    EXPECT_TRUE(model->isUploadEnabled);
    EXPECT_FALSE(model->isLoading || model->isMerging || model->isUpToDate);
    EXPECT_TRUE(model->items->empty() && model->input->empty() && model->targetFiles->empty());
    EXPECT_FALSE(model->error || model->pullbackItems || model->cancellationHandler || model->uploadProgress);

    const auto& empty = MergeBranchModel::empty();
    EXPECT_TRUE(empty.sharesValue(MergeBranchModel::empty()));
    EXPECT_TRUE(empty.sharesValue(MergeBranchModel()));
    EXPECT_EQ(empty->source(), empty->target());
    EXPECT_EQ(empty->sourceSHA(), fundix::SHA::empty);
    EXPECT_EQ(empty->projectName, "");
    EXPECT_EQ(empty->defaultComment, std::nullopt);
}

TEST(MergeBranchModel, WritesLeaveEarlierCopiesAndUnwrittenTablesAlone) {
    auto model = newModel();
    model.mutate().items.mutate().emplace(FileId("F"), MergeItem(_MergeItem(FileId("F"), FilePath("f.sketch"), MergeItemState::unknown,
                                                                           MergeItemSection::onSource, "S", "T")));
    const auto earlier = model;
    model.mutate().isUpToDate = true;
    EXPECT_FALSE(earlier->isUpToDate);
    EXPECT_TRUE(model->items.sharesValue(earlier->items));  // a flag write copies no table
    model.mutate().items.mutate().erase(FileId("F"));
    EXPECT_EQ(earlier->items->size(), 1u);
    EXPECT_FALSE(model == earlier);
}

TEST(MergeBranchModel, BindingReadsThroughTheBox) {
    auto root = store::RootStore<MergeViewAction>::make(newModel(), [](const MergeViewAction&, auto) {});
    auto object = store::StoreObject::make(store::Store<MergeBranchModel>(root, store::StorePath()));
    EXPECT_EQ(*object->valueForKeyPath("isUpToDate").json(), fundix::Json(false));
    EXPECT_EQ(*object->valueForKeyPath("defaultComment").json(), fundix::Json("Merge S into T"));
}

TEST(MergeBranchItemReducer, SourceDiffRevisions) {
    const RepoFilePtr base = repo("a.sketch", "1111111"), local = repo("a.sketch", "2222222"), target = repo("a.sketch", "3333333");
    struct Case {
        const char* name;
        MergeModification modification;
        std::optional<SourceDiffRevisions> expected;
    };
    const Case cases[] = {
        {"modified on source", MergeModification::modifiedOnSource(base, local), SourceDiffRevisions{base, local}},
        {"source modified, target removed", MergeModification::sourceModifiedTargetRemoved(base, local), SourceDiffRevisions{base, local}},
        {"both modified: never the target", MergeModification::bothModified(base, local, target), SourceDiffRevisions{base, local}},
        {"added on source", MergeModification::addedOnSource(local), std::nullopt},
        {"source removed, target modified", MergeModification::sourceRemovedTargetModified(base, local), std::nullopt},
        {"renamed on source, modified on target", MergeModification::renamedOnSourceModifiedOnTarget(base, local), std::nullopt},
        {"removed on source", MergeModification::removedOnSource(), std::nullopt},
        {"rename", MergeModification::rename(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sourceDiffRevisions(c.modification), c.expected);
    }
}

TEST(MergeBranchItemReducer, ConflictingEntries) {
    using C = CheckmarkState;
    struct Case {
        const char* name;
        ConflictMap in;
        ConflictMap out;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"no conflict", {{"a", C::local}, {"b", C::auto_}, {"c", C::batchLocal}}, {}},
        {"mixed", {{"a", C::conflict}, {"b", C::remote}, {"c", C::conflict}}, {{"a", C::conflict}, {"c", C::conflict}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConflictMap before = c.in;
        EXPECT_EQ(conflictingEntries(c.in), c.out);
        EXPECT_EQ(c.in, before);
    }
}

TEST(MergeBranchItemReducer, ContextRefersToTheStateInPlace) {
    TesselState state;
    state.files.emplace(FileId("F"), filestate_fixtures::record("F", filestate_fixtures::pathOnly("f.sketch"), RepoFileRef::none(),
                                                                 RepoFileRef::none()));
    auto model = newModel();
    MergeBranchItemReducer::Context context(state, model);
    EXPECT_EQ(&context.tesselState, &state);
    EXPECT_TRUE(context.merge.sharesValue(model));
}

}  // namespace merge_model_tests
