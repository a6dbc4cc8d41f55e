// The application state's persisted form, its routing records, and the equality of screens and alerts.

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <fundix/Coding.h>
#include <marbrel/AppAction.h>
#include <marbrel/AppState.h>
#include <marbrel/InspectMode.h>
#include <marbrel/Screen.h>

#include "AppFixtures.h"
#include "TestData.h"

namespace app_state_tests {

using fundix::DecodingError;
using fundix::Json;
using marbrel::Alert;
using marbrel::AppState;
using marbrel::DialogButtons;
using marbrel::Screen;

std::filesystem::path goldenPath(const std::string& name) {
    return testsupport::dataFolder() / "app_state" / name;
}

Json readGolden(const std::string& name) {
    std::ifstream in(goldenPath(name));
    std::stringstream text;
    text << in.rdbuf();
    return fundix::parseJson(text.str());
}

// TESSEL_WRITE_GOLDENS=1 rewrites the golden (review the difference before keeping it).
void expectGolden(const Json& actual, const std::string& name) {
    if (std::getenv("TESSEL_WRITE_GOLDENS")) {
        std::ofstream(goldenPath(name)) << actual.dump(2) << "\n";
        return;
    }
    EXPECT_EQ(actual.dump(2), readGolden(name).dump(2)) << name;
}

std::string encoded(const AppState& s) {
    return fundix::encodeToString(s);
}

AppState decoded(const Json& j) {
    return fundix::fromJson<AppState>(j);
}

DecodingError decodingError(const Json& j) {
    try {
        decoded(j);
    } catch (const DecodingError& e) {
        return e;
    }
    ADD_FAILURE() << "decoded " << j.dump();
    return DecodingError(DecodingError::Kind::dataCorrupted, {}, "none");
}

tesselcore::TesselAction coreStarted() {
    return tesselcore::TesselAction::started{};
}

DialogButtons buttons(std::initializer_list<tessel::DialogButton> list, bool withActions = false) {
    DialogButtons out;
    for (const auto& b : list) out.append(b, withActions ? std::optional(coreStarted()) : std::nullopt);
    return out;
}

class Session final : public marbrel::InspectorViewControllerDelegate {
public:
    std::shared_ptr<const tessel::KVBCommit> baseCommitInfo() const override { return nullptr; }
    std::shared_ptr<const tessel::KVBCommit> localCommitInfo() const override { return nullptr; }
    std::shared_ptr<const tessel::KVBCommit> remoteCommitInfo() const override { return nullptr; }
    std::string basePaneTitle() const override { return {}; }
    std::string localPaneTitle() const override { return {}; }
    std::string remotePaneTitle() const override { return {}; }
    std::string mineResolutionTitle() const override { return {}; }
    std::string revertResolutionTitle() const override { return {}; }
    std::string theirsResolutionTitle() const override { return {}; }
    std::string fileName() const override { return {}; }
    IdCell& currentId() override { return id_; }
    IdCell& currentTreeId() override { return id_; }
    ConflictsCell& remainingConflicts() override { return conflicts_; }
    FlagCell& conflictsOnly() override { return flag_; }
    FlagCell& highlightEnabled() override { return flag_; }
    bool openInSketchEnabled() const override { return false; }
    ImageCell& leftImage() override { return image_; }
    ImageCell& middleImage() override { return image_; }
    ImageCell& rightImage() override { return image_; }
    const tessel::SketchDocumentDiffViewModel& diff() const override { throw std::logic_error("no diff"); }
    void selectionDidChange(std::optional<std::string>) override {}
    void stateDidChange(std::optional<std::string>, std::optional<tessel::CheckmarkState>) override {}
    void treeSelectionDidChange(std::optional<std::string>) override {}
    ObservationToken observe(const std::string&, marbrel::ObservationOptions, ChangeHandler, fundix::DispatchQueuePtr) override { return nullptr; }
    std::shared_ptr<fundix::ResultOperation<fundix::Unit>> reveal() override { return nullptr; }
    void openInSketch() override {}
    void cancel() override {}

private:
    IdCell id_;
    ConflictsCell conflicts_{tessel::Loadable<int, fundix::Error>::loading()};
    FlagCell flag_{false};
    ImageCell image_{tessel::Loadable<fundix::URL, fundix::Error>::loading()};
};

class ProxyDelegate final : public marbrel::ProxyAuthenticationDialogDelegate {
public:
    std::string proxyDescription() const override { return {}; }
    Credentials credentials() const override { return {}; }
    void save(const std::string&, const std::string&) override {}
    void cancel() override {}
};

}  // namespace app_state_tests

TEST(AppState, ANewStateMatchesItsGoldenWithTheCoreKeysInTheSameObject) {
    using namespace app_state_tests;
    auto json = fundix::parseJson(encoded(AppState{}));
    expectGolden(json, "new.json");
    for (auto key : fundix::allCases<tessel::TesselState::CodingKeys>())
        if (key != tessel::TesselState::CodingKeys::user) {
            EXPECT_TRUE(json.contains(fundix::stringValue(key))) << fundix::stringValue(key);
        }
    EXPECT_FALSE(json.contains("notifications"));
    EXPECT_FALSE(json.contains("settings"));
    // The text encoder and the tree encoder write the same object.
    EXPECT_EQ(json, fundix::toJson(AppState{}));
}

TEST(AppState, TheFullStateFlagListsRunningJobsOnlyOnTheThreadThatSetsIt) {
    using namespace app_state_tests;
    {
        fundix::EncodingFullStateScope full;
        expectGolden(fundix::parseJson(encoded(AppState{})), "new_full_state.json");

        // Jobs in flight are listed by id, and none survives a decoding.
        auto running = app_fixtures::stateOfARun();
        running.fsEventState.runningScans[tessel::BranchId("P1-main")] = {};
        auto json = fundix::parseJson(encoded(running));
        EXPECT_EQ(json.at("info").at("running"), Json::array({"P1-m3"}));
        EXPECT_EQ(json.at("fs").at("running"), Json::array({"P1-main"}));
        EXPECT_EQ(json.at("2way").at("running"), Json::array());
        auto back = decoded(json);
        EXPECT_TRUE(back.fileInfoState.running.empty());
        EXPECT_TRUE(back.fsEventState.runningScans.empty());

        // Another thread encoding at the same time does not see this thread's flag.
        std::string other;
        std::thread([&] { other = encoded(running); }).join();
        EXPECT_FALSE(fundix::parseJson(other).at("info").contains("running"));
    }
    EXPECT_EQ(fundix::parseJson(encoded(AppState{})).at("info"), Json::object());
}

TEST(AppState, APersistedStateRoundTripsAndEveryFieldOfTheRunComesBackInitial) {
    using namespace app_state_tests;
    auto json = fundix::parseJson(encoded(app_fixtures::stateOfARun()));
    expectGolden(json, "round_trip.json");
    // The fields of the run leave no trace: the persisted part alone encodes the same.
    EXPECT_EQ(json, fundix::parseJson(encoded(app_fixtures::persistedState())));

    auto back = decoded(readGolden("round_trip.json"));
    EXPECT_EQ(fundix::parseJson(encoded(back)), readGolden("round_trip.json"));
    EXPECT_FALSE(back.started);
    EXPECT_TRUE(back.isOnline);
    EXPECT_EQ(back.route, marbrel::TesselRouting{});
    EXPECT_TRUE(back.syncModel.empty());
    EXPECT_FALSE(back.mergeModel);
    EXPECT_TRUE(back.previewState.running.empty());
    EXPECT_TRUE(back.checkmarksState.running.empty());

    auto expected = app_fixtures::persistedState();
    EXPECT_EQ(back.tesselState.user, expected.tesselState.user);
    EXPECT_EQ(back.tesselState.files.size(), 10u);
    EXPECT_EQ(back.tesselState.files.at(tessel::FileId("P2-f1"))->local().path(), fundix::FilePath("P2-f1.sketch"));
    EXPECT_EQ(back.tesselState.fileStates.fileInfoCache.getNoMod(tessel::ResolvedFileRevisionKey{"7:10:100"})->build, 170);
    EXPECT_EQ(back.uploadsDiffsWithCommit, std::optional(true));
    EXPECT_EQ(back.providers, expected.providers);
    EXPECT_FALSE(back.oauth);
    EXPECT_EQ(back.ghosts, expected.ghosts);
}

TEST(AppState, DecodingTakesEachKeyByNameAndFailsAsAWhole) {
    using namespace app_state_tests;
    const Json base = fundix::toJson(app_fixtures::persistedState());
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        std::function<void(const AppState&)> check;  // none: the decoding fails
        DecodingError::Kind kind = DecodingError::Kind::dataCorrupted;
        std::string path;
    };
    auto emptyModels = [](const AppState& s) {
        EXPECT_TRUE(s.fsEventState.runningScans.empty());
        EXPECT_TRUE(s.fileInfoState.running.empty());
        EXPECT_TRUE(s.fastDiffState.running.empty());
        EXPECT_TRUE(s.diffState.running.empty());
        EXPECT_TRUE(s.threeWayDiffState.running.empty());
        EXPECT_EQ(s.downloads, tesselcore::GetFileModel{});
    };
    const char* models[] = {"fs", "info", "fast", "2way", "3way", "downloads"};
    const std::vector<Case> cases{
        {"switches absent", [](Json& j) { j.erase("oauth"), j.erase("providers"), j.erase("uploadsDiffsWithCommit"); },
         [](const AppState& s) { EXPECT_FALSE(s.oauth || s.providers || s.uploadsDiffsWithCommit); }},
        {"oauth null", [](Json& j) { j["oauth"] = nullptr; }, [](const AppState& s) { EXPECT_FALSE(s.oauth); }},
        {"oauth present", [](Json& j) { j["oauth"] = Json::object(); }, [](const AppState& s) { EXPECT_TRUE(s.oauth); }},
        {"upload preference true", [](Json& j) { j["uploadsDiffsWithCommit"] = true; },
         [](const AppState& s) { EXPECT_EQ(s.uploadsDiffsWithCommit, std::optional(true)); }},
        {"upload preference a string", [](Json& j) { j["uploadsDiffsWithCommit"] = "yes"; }, {}, DecodingError::Kind::typeMismatch,
         "uploadsDiffsWithCommit"},
        {"providers not an object", [](Json& j) { j["providers"] = 3; }, {}, DecodingError::Kind::typeMismatch, "providers"},
        {"models absent", [&](Json& j) { for (auto k : models) j.erase(k); }, emptyModels},
        {"models null", [&](Json& j) { for (auto k : models) j[k] = nullptr; }, emptyModels},
        {"models with running jobs", [&](Json& j) { for (auto k : models) j[k] = {{"running", {"X", "Y"}}}; }, emptyModels},
        {"heads of any content", [](Json& j) { j["heads"] = {{"anything", 1}}; }, [](const AppState&) {}},
        {"ghosts absent", [](Json& j) { j.erase("ghosts"); },
         [](const AppState& s) { EXPECT_EQ(s.ghosts, tesselcore::GhostFileModel{}); }},
        {"ghosts without ghostFiles", [](Json& j) { j["ghosts"].erase("ghostFiles"); }, {}, DecodingError::Kind::keyNotFound, "ghosts"},
        {"notifications and settings", [](Json& j) { j["notifications"] = {1, 2}, j["settings"] = "x"; },
         [](const AppState& s) { EXPECT_EQ(fundix::toJson(s).contains("settings"), false); }},
        {"core record broken", [](Json& j) { j.erase("users"); }, {}, DecodingError::Kind::keyNotFound, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json j = base;
        c.edit(j);
        if (c.check) {
            c.check(decoded(j));
            continue;
        }
        auto error = decodingError(j);
        EXPECT_EQ(error.kind(), c.kind);
        if (!c.path.empty()) {
            ASSERT_FALSE(error.codingPath().empty());
            EXPECT_EQ(error.codingPath().front().stringValue, c.path);
        }
    }
}

TEST(AppState, AStoredValueThatIsNoObjectFailsWithTheCoreRecordsError) {
    using namespace app_state_tests;
    for (const Json& j : {Json::array(), Json("state"), Json(nullptr), Json(3)}) {
        SCOPED_TRACE(j.dump());
        std::optional<std::string> coreError;
        try {
            fundix::fromJson<tessel::TesselState>(j);
        } catch (const DecodingError& e) {
            coreError = e.description();
        }
        ASSERT_TRUE(coreError);
        EXPECT_EQ(decodingError(j).description(), *coreError);
    }
}

TEST(AppState, CodingKeysAreMadeFromTheirExactText) {
    using namespace app_state_tests;
    using K = AppState::CodingKeys;
    const std::vector<std::pair<std::string, std::optional<K>>> cases{
        {"fs", K::fsEventState},  {"2way", K::diffState},   {"settings", K::preferences}, {"notifications", K::notifications},
        {"fsEventState", {}},     {"Fs", {}},               {"", {}},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(fundix::caseOfText<K>(text), key) << text;
    ASSERT_EQ(fundix::allCases<K>().size(), 13u);
    for (auto key : fundix::allCases<K>()) EXPECT_EQ(fundix::caseOfText<K>(fundix::stringValue(key)), key);
}

TEST(Routing, TheRouteCodesAsAnEmptyMainAndNeverComesBack) {
    using namespace app_state_tests;
    marbrel::TesselRouting routing;
    EXPECT_TRUE(routing.main.stack.empty());
    EXPECT_FALSE(routing.main.isShown);
    EXPECT_FALSE(routing.main.currentProject);
    EXPECT_TRUE(routing.alerting.empty());

    routing.main.stack = {Screen::projects{}, Screen::sync{tessel::ProjectId("P")}};
    routing.main.isShown = true;
    routing.main.currentProject = tessel::RemoteProjectId("R");
    routing.alerting.insert(Alert("T", "M", nullptr, {}));
    EXPECT_EQ(fundix::toJson(routing), Json({{"main", Json::object()}}));

    // A route read back is the initial one, whatever is stored under "main".
    auto back = fundix::fromJson<marbrel::TesselRouting>(Json({{"main", {{"stack", {1, 2}}, {"isShown", true}}}}));
    EXPECT_EQ(back, marbrel::TesselRouting{});

    try {
        fundix::fromJson<marbrel::TesselRouting>(Json::object());
        ADD_FAILURE() << "decoded without main";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
        EXPECT_EQ(e.subject(), "main");
    }
    EXPECT_THROW(fundix::fromJson<marbrel::TesselRouting>(Json::array()), DecodingError);
}

TEST(Routing, AlertsAndDialogScreensCompareByTitleMessageAndButtonsInOrder) {
    using namespace app_state_tests;
    using tessel::DialogButton;
    auto icon = std::make_shared<int>(1);
    auto otherIcon = std::make_shared<int>(2);
    struct Case {
        const char* name;
        std::string titleA, messageA;
        marbrel::Image iconA;
        DialogButtons buttonsA;
        std::string titleB, messageB;
        marbrel::Image iconB;
        DialogButtons buttonsB;
        bool equal;
    };
    const DialogButtons okCancel = buttons({DialogButton::ok(), DialogButton::cancel()});
    const std::vector<Case> cases{
        {"icons differ", "T", "M", icon, okCancel, "T", "M", otherIcon, okCancel, true},
        {"one icon absent", "T", "M", icon, okCancel, "T", "M", nullptr, okCancel, true},
        {"actions differ", "T", "M", nullptr, buttons({DialogButton::ok()}, true), "T", "M", nullptr, buttons({DialogButton::ok()}), true},
        {"no buttons", "T", "M", nullptr, {}, "T", "M", nullptr, {}, true},
        {"canonically equivalent titles", "caf\u00e9", "M", nullptr, {}, "cafe\u0301", "M", nullptr, {}, true},
        {"buttons reordered", "T", "M", nullptr, okCancel, "T", "M", nullptr, buttons({DialogButton::cancel(), DialogButton::ok()}), false},
        {"one button fewer", "T", "M", nullptr, okCancel, "T", "M", nullptr, buttons({DialogButton::ok()}), false},
        {"titles differ", "T", "M", nullptr, {}, "U", "M", nullptr, {}, false},
        {"messages differ", "T", "M", nullptr, {}, "T", "N", nullptr, {}, false},
        {"titles differ in case", "T", "M", nullptr, {}, "t", "M", nullptr, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Alert a(c.titleA, c.messageA, c.iconA, c.buttonsA), b(c.titleB, c.messageB, c.iconB, c.buttonsB);
        EXPECT_EQ(a == b, c.equal);
        Screen sa = Screen::dialog{c.titleA, c.messageA, c.iconA, c.buttonsA};
        Screen sb = Screen::dialog{c.titleB, c.messageB, c.iconB, c.buttonsB};
        EXPECT_EQ(sa == sb, c.equal);
        if (c.equal) {
            EXPECT_EQ(marbrel::AlertHash{}(a), marbrel::AlertHash{}(b));
            marbrel::Alerts set{a, b};
            EXPECT_EQ(set.size(), 1u);
        }
    }
}

TEST(Routing, ScreensCompareByCaseAndTheirIdentifyingPayload) {
    using namespace app_state_tests;
    auto session = std::make_shared<Session>();
    auto proxyA = std::make_shared<ProxyDelegate>(), proxyB = std::make_shared<ProxyDelegate>();
    const tessel::RemoteProjectId remote("R1");
    struct Case {
        const char* name;
        Screen a, b;
        bool equal;
    };
    const std::vector<Case> cases{
        {"overview with a branch equals itself", Screen::overview{remote, "b"}, Screen::overview{remote, "b"}, true},
        {"overviews without branches", Screen::overview{remote, std::nullopt}, Screen::overview{remote, std::nullopt}, true},
        {"overview branch absent on the right only", Screen::overview{remote, "b"}, Screen::overview{remote, std::nullopt}, false},
        {"overview branch absent on the left only", Screen::overview{remote, std::nullopt}, Screen::overview{remote, "b"}, false},
        {"overview branches differ", Screen::overview{remote, "a"}, Screen::overview{remote, "b"}, false},
        {"overviews of other projects", Screen::overview{remote, std::nullopt}, Screen::overview{tessel::RemoteProjectId("R2"), std::nullopt}, false},
        {"sync of one project", Screen::sync{tessel::ProjectId("P")}, Screen::sync{tessel::ProjectId("P")}, true},
        {"sync of two projects", Screen::sync{tessel::ProjectId("P")}, Screen::sync{tessel::ProjectId("Q")}, false},
        {"overview and sync of one id", Screen::overview{tessel::RemoteProjectId("P"), std::nullopt}, Screen::sync{tessel::ProjectId("P")}, false},
        {"proxy dialogs of two delegates", Screen::proxyAuthenticationDialog{proxyA}, Screen::proxyAuthenticationDialog{proxyB}, true},
        {"inspector of one session", Screen::inspector{session}, Screen::inspector{session}, true},
        {"inspectors of two sessions", Screen::inspector{session}, Screen::inspector{std::make_shared<Session>()}, false},
        {"projects", Screen::projects{}, Screen::projects{}, true},
        {"projects and merge", Screen::projects{}, Screen::mergeBranch{}, false},
        {"merge", Screen::mergeBranch{}, Screen::mergeBranch{}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        EXPECT_EQ(c.b == c.a, c.equal) << c.name << " (swapped)";
    }
}

TEST(Routing, InspectModesCodeByTheirRawValuesAndTheMergeObject) {
    using namespace app_state_tests;
    using marbrel::RoutingInspectMode;
    const std::vector<std::pair<std::string, std::optional<RoutingInspectMode>>> raw{
        {"sync", RoutingInspectMode::sync}, {"merge", RoutingInspectMode::merge}, {"Merge", {}}, {"download", {}}, {"", {}}};
    for (const auto& [text, mode] : raw) EXPECT_EQ(marbrel::routingInspectModeFromRawValue(text), mode) << text;
    EXPECT_EQ(fundix::toJson(RoutingInspectMode::merge), Json("merge"));
    EXPECT_EQ(fundix::fromJson<RoutingInspectMode>(Json("sync")), RoutingInspectMode::sync);
    for (const Json& bad : {Json("Sync"), Json(1)}) EXPECT_THROW(fundix::fromJson<RoutingInspectMode>(bad), DecodingError) << bad.dump();

    using marbrel::InspectMode;
    EXPECT_EQ(fundix::toJson(InspectMode(InspectMode::download{})), Json("download"));
    EXPECT_EQ(fundix::toJson(InspectMode(tesselcore::SyncInspectMode::upload)), Json("upload"));
    auto merge = fundix::toJson(InspectMode(InspectMode::merge{"feature", "main"}));
    EXPECT_EQ(merge.dump(), R"({"source":"feature","target":"main"})");
    auto back = fundix::fromJson<InspectMode>(Json({{"source", "a"}, {"target", "b"}, {"more", 1}}));
    ASSERT_TRUE(back.as<InspectMode::merge>());
    EXPECT_EQ(back.as<InspectMode::merge>()->target, "b");
    EXPECT_TRUE(fundix::fromJson<InspectMode>(Json("upload")).as<InspectMode::upload>());
    // A string of neither raw value fails with the error of the object form.
    for (const Json& bad : {Json("merge"), Json({{"source", "a"}})}) {
        try {
            fundix::fromJson<InspectMode>(bad);
            ADD_FAILURE() << bad.dump();
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), bad.is_string() ? DecodingError::Kind::typeMismatch : DecodingError::Kind::keyNotFound) << bad.dump();
        }
    }
}

TEST(AppAction, ActionsEncodeByCaseAndDecodeByNameWithoutStopping) {
    using namespace app_state_tests;
    using marbrel::AppAction;
    using marbrel::RoutingAction;
    EXPECT_EQ(fundix::toJson(RoutingAction(RoutingAction::back{})), Json("back"));
    EXPECT_EQ(fundix::toJson(RoutingAction(RoutingAction::sync{tessel::ProjectId("P")})), Json({{"name", "sync"}, {"arg", "P"}}));
    EXPECT_EQ(fundix::toJson(AppAction(AppAction::started{true})), Json({{"name", "started"}, {"arg", true}}));
    auto routed = fundix::toJson(AppAction(AppAction::routing{RoutingAction::dialog{"T", "M", std::nullopt}}));
    EXPECT_EQ(routed.dump(), R"({"name":"routing","arg":{"name":"dialog","args":["T","M",null]}})");
    // A screen has no coding: its place holds the value's replacement.
    auto screen = fundix::toJson(RoutingAction(RoutingAction::navigateToScreen{Screen::projects{}}));
    EXPECT_EQ(screen.at("name"), "navigateToScreen");
    EXPECT_TRUE(screen.at("arg").contains("error"));

    // Decodable payloads read back; the others fail with an error naming the case.
    auto back = fundix::fromJson<AppAction>(Json({{"name", "routing"}, {"arg", {{"name", "sync"}, {"arg", "P"}}}}));
    ASSERT_TRUE(back.as<AppAction::routing>());
    EXPECT_EQ(back.as<AppAction::routing>()->action.as<RoutingAction::sync>()->id, tessel::ProjectId("P"));
    EXPECT_TRUE(fundix::fromJson<RoutingAction>(Json("mainWindowClosed")).is<RoutingAction::mainWindowClosed>());
    EXPECT_TRUE(fundix::fromJson<AppAction>(Json({{"name", "reachabilityChanged"}, {"arg", false}})).is<AppAction::reachabilityChanged>());
    for (const auto& [json, caseName] : std::vector<std::pair<Json, std::string>>{
             {Json({{"name", "navigateToScreen"}, {"arg", screen.at("arg")}}), "navigateToScreen"},
             {Json({{"name", "proxyAuthDialog"}, {"arg", Json::object()}}), "proxyAuthDialog"},
             {Json({{"name", "routing"}, {"arg", {{"name", "dismiss"}, {"arg", Json::object()}}}}), "dismiss"},
             {Json({{"name", "started"}, {"arg", "yes"}}), ""},
             {Json("nowhere"), ""}}) {
        SCOPED_TRACE(json.dump());
        try {
            if (json.is_string() || json.at("name") == "routing" || json.at("name") == "started")
                fundix::fromJson<AppAction>(json);
            else
                fundix::fromJson<RoutingAction>(json);
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& e) {
            if (!caseName.empty()) {
                EXPECT_NE(e.description().find("The case " + caseName + " of"), std::string::npos) << e.description();
            }
        }
    }
}
