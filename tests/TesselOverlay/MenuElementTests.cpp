// Menu entries: their forms, titles and failures, and the bound on sub-menu nesting.
#include <tesseloverlay/RequestCommands.h>

#include <gtest/gtest.h>

namespace menu_element_tests {

using namespace tesseloverlay;

// Reparses the dumped text into nlohmann::json, which keeps object keys sorted, so two objects
// with the same members compare equal in whatever order they were written.
nlohmann::json plain(const Json& j) { return nlohmann::json::parse(j.dump()); }

struct Form {
    const char* name;
    const char* json;
    const char* title;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// struct. Without it a failing case is printed as raw bytes.
void PrintTo(const Form& value, std::ostream* os) { *os << value.name; }


// The texts must be in the form the encoder writes, since the test compares its output with them.
// Watch the title cases: an empty dashboard title stays empty while a missing one becomes "Open
// Project", and discardChanges uses the singular for exactly one URL, so zero and three both give
// "Files".
const Form menuForms[] = {
    {"newProject", R"({"newProject":{}})", "Create New Project\u2026"},
    {"newSketchFile", R"({"newSketchFile":{"url":"file:///p/"}})", "New Sketch Document"},
    {"openProjectDashboard", R"({"openProjectDashboard":{"title":"Dashboard","remoteId":"R"}})", "Dashboard"},
    {"openProjectDashboardEmptyTitle", R"({"openProjectDashboard":{"title":"","remoteId":"R"}})", ""},
    {"openProjectDashboardNoTitle", R"({"openProjectDashboard":{"remoteId":"R"}})", "Open Project"},
    {"shareProject", R"({"shareProject":{"remoteId":"R"}})", "Share Project\u2026"},
    {"showProjectHistory", R"({"showProjectHistory":{"url":"file:///p/a.sketch"}})", "Project History"},
    {"showFileHistory", R"({"showFileHistory":{"url":"file:///p/a.sketch"}})", "File History"},
    {"removeProject", R"({"removeProject":{"localId":"L"}})", "Stop Tracking Changes\u2026"},
    {"sync", R"({"sync":{"title":"Sync 3 changes","localId":"L"}})", "Sync 3 changes"},
    {"branch", R"({"branch":{"title":"feature","localId":"L","gitName":"refs/heads/feature"}})", "feature"},
    {"discardChangesNone", R"({"discardChanges":{"urls":[],"confirmation":true}})", "Revert Changes in Selected Files"},
    {"discardChangesOne", R"({"discardChanges":{"urls":["file:///a"],"confirmation":false}})", "Revert Changes in Selected File"},
    {"discardChangesThree", R"({"discardChanges":{"urls":["file:///a","file:///b","file:///c"],"confirmation":true}})", "Revert Changes in Selected Files"},
    {"simpleEmpty", R"({"simple":{"title":"Nothing","subItems":[]}})", "Nothing"},
    {"simpleNested", R"({"simple":{"title":"A","subItems":[{"simple":{"title":"B","subItems":[{"branch":{"title":"x","localId":"l","gitName":"g"}}]}},{"newProject":{}}]}})", "A"},
    {"report", R"({"report":{"urls":["file:///a"]}})", "Report"},
};

class MenuForms : public ::testing::TestWithParam<Form> {};

TEST_P(MenuForms, RoundTripAndTitle) {
    const Form& form = GetParam();
    auto element = makeFromData<MenuElement>(form.json);
    ASSERT_TRUE(element) << form.json;
    EXPECT_EQ(plain(toDict(*element)), nlohmann::json::parse(form.json));
    EXPECT_EQ(element->displayTitle(), form.title);
    // Extra keys beside the case key are not counted.
    Json withExtra = parseJson(form.json);
    // One key is unrelated and the other differs from a case key only in letter case. Neither may
    // count as a second case, so matching has to be exact and unknown keys have to be tolerated.
    withExtra["note"] = "ignored";
    withExtra["newproject"] = {};
    EXPECT_TRUE(makeFromDict<MenuElement>(withExtra));
}

// The table's name becomes part of the test name, so a new entry needs a unique name made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllCases, MenuForms, ::testing::ValuesIn(menuForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MenuElement, TitlesWithEllipsisUseTheOneCharacter) {
    // Spelled as the three UTF-8 bytes of U+2026, so the check does not depend on how the compiler
    // encodes the escape used in the table, and three full stops would fail it.
    EXPECT_EQ(MenuElement(MenuElement::newProject{}).displayTitle(), "Create New Project\xE2\x80\xA6");
}

struct Failure {
    const char* name;
    const char* json;
    DecodingError::Kind kind;
    // The expected place of the error as describe() prints it: keys joined by dots, array
    // positions in brackets, and an empty string for the top level.
    const char* path;
};
void PrintTo(const Failure& value, std::ostream* os) { *os << value.name; }


// A missing key is reported at the object that lacks it, so a branch without gitName fails at
// "branch", while a value of the wrong type is reported at its own path, as in "sync.title". The
// last entry follows a blank URL through two sub-menus to check that each array index is kept.
const Failure menuFailures[] = {
    {"emptyObject", R"({})", DecodingError::Kind::typeMismatch, ""},
    {"twoCaseKeys", R"({"sync":{"title":"t","localId":"l"},"branch":{"title":"t","localId":"l","gitName":"g"}})", DecodingError::Kind::typeMismatch, ""},
    {"notAnObject", R"("newProject")", DecodingError::Kind::typeMismatch, ""},
    {"newProjectNull", R"({"newProject":null})", DecodingError::Kind::typeMismatch, "newProject"},
    {"newProjectString", R"({"newProject":"x"})", DecodingError::Kind::typeMismatch, "newProject"},
    {"branchWithoutGitName", R"({"branch":{"title":"t","localId":"l"}})", DecodingError::Kind::keyNotFound, "branch"},
    {"discardChangesWithoutConfirmation", R"({"discardChanges":{"urls":[]}})", DecodingError::Kind::keyNotFound, "discardChanges"},
    {"discardChangesConfirmationString", R"({"discardChanges":{"urls":[],"confirmation":"yes"}})", DecodingError::Kind::typeMismatch, "discardChanges.confirmation"},
    {"syncTitleNumber", R"({"sync":{"title":1,"localId":"l"}})", DecodingError::Kind::typeMismatch, "sync.title"},
    {"deepBadSubItem", R"({"simple":{"title":"a","subItems":[{"simple":{"title":"b","subItems":[{"report":{"urls":[" "]}}]}}]}})", DecodingError::Kind::dataCorrupted, "simple.subItems[0].simple.subItems[0].report.urls[0]"},
};

class MenuFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(MenuFailures, FailWithTheKindAndPath) {
    const Failure& f = GetParam();
    try {
        // Decoding goes through Decoder directly because the makeFrom helpers return only an empty
        // optional, which would lose the kind and path checked below.
        Decoder(parseJson(f.json)).decode<MenuElement>();
        FAIL() << "decoded " << f.json;
    } catch (const DecodingError& e) {
        EXPECT_EQ(toString(e.kind()), toString(f.kind)) << e.what();
        EXPECT_EQ(describe(e.codingPath()), f.path) << e.what();
    }
    // The request that carries it fails with it.
    Json request = Json{{"menuElements", Json{{"elements", Json::array({parseJson(f.json)})}}}};
    // One bad element fails the whole request; it is not skipped to leave a shorter menu.
    EXPECT_FALSE(makeFromDict<RequestCommands>(request));
}

INSTANTIATE_TEST_SUITE_P(AllFailures, MenuFailures, ::testing::ValuesIn(menuFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Wraps a report from the inside out, so the highest number is outermost: a depth of 2 gives
// "level 1" holding "level 0" holding the report. A depth of 0 is the bare report.
MenuElement nested(std::size_t depth) {
    MenuElement e = MenuElement::report{{}};
    for (std::size_t i = 0; i < depth; ++i) e = MenuElement::simple{"level " + std::to_string(i), {e}};
    return e;
}

TEST(MenuElement, SubMenusNestUpToTheLimitAndNoDeeper) {
    // The limit counts sub-menus, not the leaf: maxMenuNesting of them around a report still
    // decode and encode back to the same text.
    auto atLimit = makeFromData<MenuElement>(toData(nested(maxMenuNesting)));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(toData(*atLimit), toData(nested(maxMenuNesting)));
    EXPECT_EQ(atLimit->displayTitle(), "level " + std::to_string(maxMenuNesting - 1));

    try {
        Decoder(parseJson(toData(nested(maxMenuNesting + 1)))).decode<MenuElement>();
        FAIL();
    } catch (const DecodingError& e) {
        // Too much nesting is reported as corrupted data, not as a type mismatch, since each level
        // by itself has the right shape.
        EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    }
    // The guard is per decoding: a failed deep decode leaves none behind.
    EXPECT_TRUE(makeFromData<MenuElement>(toData(nested(maxMenuNesting))));
}

}  // namespace menu_element_tests
