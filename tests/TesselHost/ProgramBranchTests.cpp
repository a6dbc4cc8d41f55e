// Branches through the `tessel` program, a process per command.

#include <gtest/gtest.h>


#include "ProgramSupport.h"

namespace program_branch_tests {

using program_support::layerProperty;
using program_support::logTail;
using program_support::writeDocument;

class Branches : public program_support::TwoDesigners {};

// A switch refused for a document not uploaded is told in words with status 1, never a crash of the
// program; the document stays as it is, on the branch it was on.
TEST_F(Branches, ASwitchRefusedForAChangedDocumentIsToldInWords) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    ann->ok({"sync", "demo", "--upload", "Home"});
    ann->ok({"branch", "demo", "create", "feature"});
    writeDocument(ann->folder() / "Home.sketch", "Changed");

    const auto refused = ann->tessel({"branch", "demo", "switch", "feature"});
    EXPECT_EQ(refused.status, 1) << refused.text() << logTail(ann->home(), true);
    EXPECT_NE(refused.err.find("Switching to the branch feature failed: Home.sketch has changes not uploaded yet."), std::string::npos)
        << refused.text();
    EXPECT_NE(refused.err.find("\"tessel sync Demo --upload COMMENT\""), std::string::npos) << refused.text();
    EXPECT_EQ(refused.err.find("terminate"), std::string::npos) << refused.text();
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Changed");
    EXPECT_NE(ann->ok({"branch", "demo", "list"}).out.find("* master"), std::string::npos);
}

}  // namespace program_branch_tests
