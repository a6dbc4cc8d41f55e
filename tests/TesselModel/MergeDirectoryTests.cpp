/*
 * Checks how MergeDirectory joins a base URL and a list of components into a location, and which
 * working URLs processingDir derives from it. Only URLs and names are compared.
 */
#include <gtest/gtest.h>

#include "tesselmodel/MergeDirectory.h"

namespace merge_directory_tests {

using namespace tessel;
using Named = MergeDirectoryComponent::Named;

namespace {
const fundix::URL base = fundix::URL::fileURL("/work/run", true);
std::string path(const fundix::URL& url) { return url.path(); }
}  // namespace

TEST(MergeDirectory, Build) {
    MergeDirectory dir(base);
    EXPECT_EQ(dir.build({}), base);
    EXPECT_EQ(path(dir.build({MergeDirectoryComponent::str("x"), MergeDirectoryComponent::ext("y")})), "/work/run/x.y");
    // An extension attaches to whatever precedes it. With no name before it, that is the base's
    // own last part, so the result lies beside /work/run and not inside it.
    EXPECT_EQ(path(dir.build({Named::sketchExt})), "/work/run.sketch");
    EXPECT_EQ(path(dir.build({Named::doc3way, Named::sketchExt})), "/work/run/doc3way.sketch");
    // All three preview components lead to one location, so two-way and three-way previews of one
    // base share it.
    EXPECT_EQ(dir.build({Named::preview2way}), dir.build({Named::preview3way}));
    EXPECT_EQ(dir.build({Named::preview2way}), dir.build({Named::preview}));

    // The folder name is read when processingDir runs, so a change after construction still takes
    // effect.
    dir.partsFolder = "pieces";
    EXPECT_EQ(path(dir.processingDir(Named::doc2way, "f").partsURL), "/work/run/doc2way/pieces");
}

TEST(MergeDirectory, ProcessingDir) {
    auto p = MergeDirectory(base).processingDir(Named::doc3way, "My File.sketch");
    EXPECT_EQ(path(p.archiveURL), "/work/run/doc3way/archive");
    EXPECT_EQ(path(p.localDiffURL), "/work/run/doc3way/empty.json");
    EXPECT_EQ(path(p.partsURL), "/work/run/doc3way/parts");
    EXPECT_EQ(path(p.stylesURL), "/work/run/doc3way/styles");
    // The name is kept as given, space included, and appears in none of the four URLs.
    EXPECT_EQ(p.fileName, "My File.sketch");
}

TEST(MergeDirectory, Equality) {
    EXPECT_EQ(MergeDirectory(base), MergeDirectory(base));
    MergeDirectory changed(base);
    changed.remoteRawDiff = "other";
    EXPECT_NE(MergeDirectory(base), changed);
    EXPECT_NE(MergeDirectory(base), MergeDirectory(fundix::URL::fileURL("/elsewhere", true)));
}

}  // namespace merge_directory_tests
