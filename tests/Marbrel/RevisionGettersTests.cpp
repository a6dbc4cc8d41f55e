// The sides of a diff request: the format each side is diffed in, chosen from all sides' documents,
// and the sharing of each side's operations.

#include <gtest/gtest.h>

#include <cli/SketchtoolsCache.h>
#include <marbrel/DiffManager/DiffManager.h>
#include <tesselmodel/BundleId.h>

#include "DiffComputationSupport.h"

namespace revision_getters_tests {

using namespace diff_computation_support;
using Info = tessel::_DocumentDiff::Info;

fixtures::Document inFormat(std::int64_t version, std::optional<std::int64_t> build, const fixtures::Document& d) {
    auto document = d;
    document.meta.app = tessel::BundleId::sketch().rawValue;
    document.meta.version = version;
    document.meta.build = build;
    return document;
}

struct Side {
    Info::Name name;
    std::int64_t version;  // of the format diffed in
    std::optional<std::int64_t> build;
};

}  // namespace revision_getters_tests

TEST(RevisionGetters, TheTargetFormatIsChosenFromAllSides) {
    using namespace revision_getters_tests;
    using N = Info::Name;
    struct Case {
        const char* name;
        std::int64_t baseVersion;
        std::optional<std::int64_t> baseBuild;
        std::int64_t editedVersion;
        std::optional<std::int64_t> editedBuild;
        Side base;
        Side edited;
        int lookups;  // sketchtool runs
    };
    const Case cases[] = {
        {"same version and build", 140, 9001, 140, 9001, {N::info, 140, 9001}, {N::info, 140, 9001}, 0},
        {"lower build", 140, 9001, 140, 9005, {N::migrated, 140, 9005}, {N::info, 140, 9005}, 0},
        {"no build against 0", 140, 0, 140, std::nullopt, {N::info, 140, 0}, {N::migrated, 140, 0}, 0},
        // The tool found for version 140 writes build 9500: the edited side is migrated for its build.
        {"older base", 130, 9001, 140, 9001, {N::migrated, 140, 9500}, {N::migrated, 140, 9500}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        cli::SketchtoolsCache::shared().clear();
        fs::path toolRecord = f.folder / "sketchtool.jsonl";
        fixtures::BundleSpec bundle;
        bundle.bundleId = tessel::BundleId::sketch().rawValue;
        bundle.formatVersion = 140;
        bundle.build = 9500;
        bundle.switches["RECORD"] = toolRecord.string();
        fixtures::makeFakeApplicationBundle(f.folder / "apps" / "Design.app", bundle);
        auto locator = std::make_shared<tessel::FolderApplicationLocator>(std::vector<fs::path>{f.folder / "apps"});

        auto base = f.local("Base.sketch", inFormat(c.baseVersion, c.baseBuild, baseDocument()));
        auto edited = f.local("Edited.sketch", inFormat(c.editedVersion, c.editedBuild, localEdit()));
        auto getters = f.manager(locator)->twoWayGetters(base, edited, f.info);
        auto baseInfo = run(getters->baseInfo());
        auto editedInfo = run(getters->editedInfo());
        ASSERT_TRUE(baseInfo.isSuccess()) << baseInfo.error()->description();
        ASSERT_TRUE(editedInfo.isSuccess()) << editedInfo.error()->description();
        for (auto [side, expected] : {std::pair{*baseInfo.value(), c.base}, std::pair{*editedInfo.value(), c.edited}}) {
            EXPECT_EQ(side.name(), expected.name);
            EXPECT_EQ(side.info()->version, expected.version);
            EXPECT_EQ(side.info()->build, expected.build);
        }
        EXPECT_EQ(recordedRuns(toolRecord, "version"), c.lookups);

        // The base's file is the migrated copy when it was migrated (in the found tool's format).
        auto file = run(getters->baseURL());
        ASSERT_TRUE(file.isSuccess()) << file.error()->description();
        auto read = fixtures::readDocument(file.value()->path());
        EXPECT_EQ(read.meta.version, c.base.version);
        EXPECT_EQ(read.meta.build, c.base.name == N::migrated ? std::optional<std::int64_t>(9500) : c.baseBuild);
        cli::SketchtoolsCache::shared().clear();
    }
}

TEST(RevisionGetters, EachSidesOperationsAreMadeOnceAndShared) {
    using namespace revision_getters_tests;
    Fixture f;
    auto base = f.local("Base.sketch", baseDocument());
    auto local = f.local("Local.sketch", localEdit());
    auto remote = f.local("Remote.sketch", remoteEdit());
    auto m = f.manager();
    auto three = m->threeWayGetters(base, local, remote, f.info);
    auto localGet = three->localGet();
    auto remoteGet = three->remoteGet();
    EXPECT_EQ(localGet->baseURL(), remoteGet->baseURL());
    EXPECT_EQ(localGet->baseInfo(), three->baseInfo());
    EXPECT_EQ(localGet->editedURL(), three->localURL());
    EXPECT_EQ(remoteGet->editedInfo(), three->remoteInfo());
    EXPECT_TRUE(remoteGet->edited().matches(remote));

    // A failed side's operation stays in its slot: a later read gets the same failed operation.
    fs::remove(f.project / "Remote.sketch");
    auto two = m->twoWayGetters(base, remote, f.info);
    auto failed = two->editedInfo();
    EXPECT_FALSE(run(failed).isSuccess());
    EXPECT_EQ(two->editedInfo(), failed);
    // Every side's info waits for all real infos: the base's fails with the missing side.
    EXPECT_FALSE(run(two->baseInfo()).isSuccess());
    EXPECT_EQ(f.runs("meta"), 1);
}

// The base side can be replaced: the operations made after read the new revision, those made before
// stay in their slots.
TEST(RevisionGetters, AReplacedBaseServesTheOperationsMadeAfter) {
    using namespace revision_getters_tests;
    Fixture f;
    auto first = f.local("Base.sketch", baseDocument());
    auto second = f.local("Second.sketch", baseDocument());
    auto edited = f.local("Local.sketch", localEdit());
    auto getters = std::dynamic_pointer_cast<marbrel::detail::GettersImp>(f.manager()->twoWayGetters(first, edited, f.info));
    ASSERT_TRUE(getters);
    getters->setBase(second);
    EXPECT_TRUE(getters->base().matches(second));
    auto url = getters->baseURL();
    auto fetched = run(url);
    ASSERT_TRUE(fetched.isSuccess()) << fetched.error()->description();
    EXPECT_EQ(fetched.value()->lastPathComponent(), "Second.sketch");

    getters->setBase(first);
    EXPECT_TRUE(getters->base().matches(first));
    EXPECT_EQ(getters->baseURL(), url);
}
