// The typed messages of the port: every form both ways, and the ways a message fails to decode.
#include <tesseloverlay/RequestCommands.h>

#include <gtest/gtest.h>

namespace request_commands_tests {

using namespace tesseloverlay;

// Semantic JSON equality: key order carries no meaning on the wire.
nlohmann::json plain(const Json& j) { return nlohmann::json::parse(j.dump()); }
// Takes a table text directly, so both sides of a comparison end up as the same key-sorted type.
nlohmann::json plain(const char* text) { return nlohmann::json::parse(text); }

struct Form {
    const char* name;
    const char* json;
};
// GoogleTest picks this up through the struct's namespace and shows the entry's name in its output
// instead of the struct's bytes.
void PrintTo(const Form& value, std::ostream* os) { *os << value.name; }


// One message of each case, as the host and the clients write them.
const Form requestForms[] = {
    {"badgeResponse", R"({"badgeResponse":{"badges":[{"url":"file:///p/a.sketch","badge":"conflict","branchName":"main","projectName":"P"},{"url":"file:///p/b%20c.sketch"}]}})"},
    {"badgeResponseEmpty", R"({"badgeResponse":{"badges":[]}})"},
    {"menuAction", R"({"menuAction":{"element":{"sync":{"title":"Sync now","localId":"L1"}}}})"},
    {"badge", R"({"badge":{"url":"file:///p/a.sketch"}})"},
    {"menuForKind", R"({"menuForKind":{"url":"file:///p/","selectedItems":["file:///p/a.sketch","file:///p/b.sketch"],"menuKind":0}})"},
    {"menuForKindNoURL", R"({"menuForKind":{"selectedItems":[],"menuKind":3}})"},
    {"syncFolder", R"({"syncFolder":{"urls":["file:///p/","file:///q/"]}})"},
    {"syncFolderEmpty", R"({"syncFolder":{"urls":[]}})"},
    {"menuElements", R"({"menuElements":{"elements":[{"newProject":{}},{"simple":{"title":"More","subItems":[{"report":{"urls":["file:///p/a.sketch"]}}]}}]}})"},
    {"menuElementsEmpty", R"({"menuElements":{"elements":[]}})"},
    {"projectsFolder", R"({"projectsFolder":{"url":"file:///home/u/Tessel/"}})"},
    {"syncDocument", R"({"syncDocument":{"url":"file:///p/a.sketch"}})"},
    {"updateDocuments", R"({"updateDocuments":{"documents":[{"url":"file:///p/a.sketch","modified":true},{"url":"file:///p/b.sketch","modified":false}]}})"},
    {"updateDocumentsEmpty", R"({"updateDocuments":{"documents":[]}})"},
    {"requestOpenDocuments", R"({"requestOpenDocuments":{}})"},
    {"userLogin", R"({"userLogin":{"loggedIn":false}})"},
    {"closeDocument", R"({"closeDocument":{"url":"file:///p/a.sketch"}})"},
    {"reloadDocument", R"({"reloadDocument":{"url":"file:///p/a.sketch"}})"},
};

// Each table entry runs as a test of its own, so one broken form does not hide the results of the
// others.
class RequestForms : public ::testing::TestWithParam<Form> {};

TEST_P(RequestForms, DecodeThenEncodeGivesTheSameObject) {
    const Form& form = GetParam();
    auto request = makeFromData<RequestCommands>(form.json);
    ASSERT_TRUE(request) << form.json;
    // This holds only if a table text is already what the encoder writes: absent optional fields
    // left out instead of null, and URLs still percent-encoded, as in "b%20c.sketch". A new entry
    // that decodes but is written differently fails here.
    EXPECT_EQ(plain(toDict(*request)), plain(form.json));
    // The same message as it arrives, beside the envelope and control keys, decodes to the same case.
    Json envelope = toDict(Data(form.json));
    // These keys share the top level with the case key, so the decoder must pass over them when it
    // counts cases. A new request case therefore must not take the name of an envelope or control
    // key.
    envelope["bundleId"] = "org.tessel.overlay";
    envelope["hostBundleId"] = "org.gnome.Nautilus";
    envelope["clientId"] = 4242;
    envelope["version"] = "7";
    envelope["menuRequestId"] = 9;
    auto arrived = makeFromDict<RequestCommands>(envelope);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->caseName(), request->caseName());
    // Encoding the arrived request gives the bare form again: the envelope values are not kept in
    // the typed request, so code that needs them has to read them from the message itself.
    EXPECT_EQ(plain(toDict(*arrived)), plain(form.json));
}

INSTANTIATE_TEST_SUITE_P(AllCases, RequestForms, ::testing::ValuesIn(requestForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RequestCommands, DecodedValuesAreTheOnesSent) {
    // Relies on the first table entry being the badge answer with two items. Putting another form
    // in front of it breaks the checks below.
    auto request = makeFromData<RequestCommands>(requestForms[0].json);
    ASSERT_TRUE(request);
    auto* response = request->as<RequestCommands::badgeResponse>();
    // The pointer is null when the request holds another case, so it is asserted before use.
    ASSERT_TRUE(response);
    ASSERT_EQ(response->badges.size(), 2u);
    EXPECT_EQ(response->badges[0].badge, Badge::conflict);
    EXPECT_EQ(response->badges[0].branchName, "main");
    // The path is the decoded form: "b%20c.sketch" in the message becomes "b c.sketch" here,
    // whereas encoding keeps the escape.
    EXPECT_EQ(response->badges[1].url.path(), "/p/b c.sketch");
    // The second item carries only a URL. Its missing fields stay empty and do not turn into a
    // default badge or an empty string.
    EXPECT_FALSE(response->badges[1].badge);
    EXPECT_FALSE(response->badges[1].projectName);

    // An explicit null is accepted for this optional URL and means the same as leaving it out. For
    // the required URL of a badge request, null is an error, as the failure table below shows.
    auto menu = makeFromData<RequestCommands>(R"({"menuForKind":{"url":null,"selectedItems":[],"menuKind":3}})");
    ASSERT_TRUE(menu);
    EXPECT_FALSE(menu->as<RequestCommands::menuForKind>()->url);
    EXPECT_EQ(menu->as<RequestCommands::menuForKind>()->menuKind, FIMenuKind::toolbarItemMenu);
    // An absent URL is left out, never written as null.
    EXPECT_EQ(toDict(*menu), parseJson(R"({"menuForKind":{"selectedItems":[],"menuKind":3}})"));
    // Compares the exact text, so it also fixes compact output without blanks. A case without
    // values is written with an empty object, the only payload form accepted back: null, true and
    // an empty array are refused below.
    EXPECT_EQ(toData(RequestCommands(RequestCommands::requestOpenDocuments{})), R"({"requestOpenDocuments":{}})");
}

struct Failure {
    const char* name;
    const char* json;
    // Kept apart from the path because different faults can share a place: at "badge.url", null, a
    // number and a blank inside the text give three different kinds.
    DecodingError::Kind kind;
    const char* path;
};
void PrintTo(const Failure& value, std::ostream* os) { *os << value.name; }


// The kind follows from how the value is wrong. An absent key is keyNotFound at the enclosing
// object, null for a required value is valueNotFound, a wrong JSON type is typeMismatch, and the
// right type with an unacceptable value is dataCorrupted. So for menuKind, "3" and 1.5 are
// mismatches while -1 is corrupted, and a boolean given as 1 or "false" is not converted. An
// unknown badge text fails the whole answer, even beside a good item.
const Failure requestFailures[] = {
    {"notAnObject", R"([{"badge":{"url":"file:///a"}}])", DecodingError::Kind::typeMismatch, ""},
    {"emptyObject", R"({})", DecodingError::Kind::typeMismatch, ""},
    {"onlyEnvelopeAndControlKeys", R"({"cmd":"hello","bundleId":"b","clientId":1,"version":"1"})", DecodingError::Kind::typeMismatch, ""},
    {"twoCaseKeys", R"({"badge":{"url":"file:///a"},"syncDocument":{"url":"file:///a"}})", DecodingError::Kind::typeMismatch, ""},
    {"caseKeyInOtherLetterCase", R"({"Badge":{"url":"file:///a"}})", DecodingError::Kind::typeMismatch, ""},
    {"requestOpenDocumentsNull", R"({"requestOpenDocuments":null})", DecodingError::Kind::typeMismatch, "requestOpenDocuments"},
    {"requestOpenDocumentsBoolean", R"({"requestOpenDocuments":true})", DecodingError::Kind::typeMismatch, "requestOpenDocuments"},
    {"requestOpenDocumentsArray", R"({"requestOpenDocuments":[]})", DecodingError::Kind::typeMismatch, "requestOpenDocuments"},
    {"badgeWithoutURL", R"({"badge":{}})", DecodingError::Kind::keyNotFound, "badge"},
    {"badgeURLNull", R"({"badge":{"url":null}})", DecodingError::Kind::valueNotFound, "badge.url"},
    {"badgeURLNumber", R"({"badge":{"url":7}})", DecodingError::Kind::typeMismatch, "badge.url"},
    {"badgeURLWithBlank", R"({"badge":{"url":"file:///a b.sketch"}})", DecodingError::Kind::dataCorrupted, "badge.url"},
    {"badgeURLEmpty", R"({"badge":{"url":""}})", DecodingError::Kind::dataCorrupted, "badge.url"},
    {"menuForKindWithoutSelectedItems", R"({"menuForKind":{"menuKind":0}})", DecodingError::Kind::keyNotFound, "menuForKind"},
    {"menuForKindWithoutMenuKind", R"({"menuForKind":{"selectedItems":[]}})", DecodingError::Kind::keyNotFound, "menuForKind"},
    {"menuKindString", R"({"menuForKind":{"selectedItems":[],"menuKind":"3"}})", DecodingError::Kind::typeMismatch, "menuForKind.menuKind"},
    {"menuKindNegative", R"({"menuForKind":{"selectedItems":[],"menuKind":-1}})", DecodingError::Kind::dataCorrupted, "menuForKind.menuKind"},
    {"menuKindFraction", R"({"menuForKind":{"selectedItems":[],"menuKind":1.5}})", DecodingError::Kind::typeMismatch, "menuForKind.menuKind"},
    {"selectedItemNotURL", R"({"menuForKind":{"selectedItems":["file:///a","a\tb"],"menuKind":0}})", DecodingError::Kind::dataCorrupted, "menuForKind.selectedItems[1]"},
    {"unknownBadgeText", R"({"badgeResponse":{"badges":[{"url":"file:///a","badge":"ok"},{"url":"file:///b","badge":"Conflict"}]}})", DecodingError::Kind::dataCorrupted, "badgeResponse.badges[1].badge"},
    {"badgeItemNotObject", R"({"badgeResponse":{"badges":["file:///a"]}})", DecodingError::Kind::typeMismatch, "badgeResponse.badges[0]"},
    {"badgesNull", R"({"badgeResponse":{"badges":null}})", DecodingError::Kind::valueNotFound, "badgeResponse.badges"},
    {"openDocumentWithoutModified", R"({"updateDocuments":{"documents":[{"url":"file:///a"}]}})", DecodingError::Kind::keyNotFound, "updateDocuments.documents[0]"},
    {"openDocumentModifiedNumber", R"({"updateDocuments":{"documents":[{"url":"file:///a","modified":1}]}})", DecodingError::Kind::typeMismatch, "updateDocuments.documents[0].modified"},
    {"userLoginWithoutLoggedIn", R"({"userLogin":{}})", DecodingError::Kind::keyNotFound, "userLogin"},
    {"userLoginString", R"({"userLogin":{"loggedIn":"false"}})", DecodingError::Kind::typeMismatch, "userLogin.loggedIn"},
    {"syncFolderNotArray", R"({"syncFolder":{"urls":"file:///a"}})", DecodingError::Kind::typeMismatch, "syncFolder.urls"},
    {"menuActionBadElement", R"({"menuAction":{"element":{"branch":{"title":"t","localId":"l"}}}})", DecodingError::Kind::keyNotFound, "menuAction.element.branch"},
};

class RequestFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(RequestFailures, FailWithTheKindAndPath) {
    const Failure& f = GetParam();
    // Parsed outside the try block, so a typing error in a table text surfaces as an uncaught
    // exception and cannot pass for the expected decoding failure.
    Json j = parseJson(f.json);
    try {
        Decoder(j).decode<RequestCommands>();
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below never sees it.
        FAIL() << "decoded " << f.json;
    } catch (const DecodingError& e) {
        // Comparing the names of the kinds makes a mismatch readable in the output, and the
        // exception's own text is added to it.
        EXPECT_EQ(toString(e.kind()), toString(f.kind)) << e.what();
        // In "badgeResponse.badges[1].badge" the index counts from zero, so it names the second
        // item; the good first item must not shift it.
        EXPECT_EQ(describe(e.codingPath()), f.path) << e.what();
    }
    // The helpers give no value, and no partial request.
    EXPECT_FALSE(makeFromDict<RequestCommands>(j));
}

// The names are used as test names, so they must be unique within the table and contain only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllFailures, RequestFailures, ::testing::ValuesIn(requestFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RequestCommands, WrongNumberOfCaseKeysSaysSo) {
    // Covers both sides of the rule: no case key at all, and two valid ones. Each of the two
    // messages would decode by itself, so only their number is wrong.
    for (const char* text : {R"({})", R"({"badge":{"url":"file:///a"},"userLogin":{"loggedIn":true}})"}) {
        try {
            Decoder(parseJson(text)).decode<RequestCommands>();
            FAIL() << text;
        } catch (const DecodingError& e) {
            // The wording matters because the kind and path cannot tell this apart: a message that
            // is not an object also gives a type mismatch with an empty path.
            EXPECT_EQ(e.debugDescription(), "Invalid number of keys found, expected one.");
        }
    }
}

}  // namespace request_commands_tests
