// The module loaded as the file manager loads it: its types registered through a type module, its
// providers called with file-info objects of the test, the stand-in host answering over the socket.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <filemanager/FileManager.h>
#include <ipchost/StandInHost.h>
#include <tesseloverlay/RequestCommands.h>

#include <gtest/gtest.h>

#include "IpcTestSupport.h"

namespace extension_module_tests {

using namespace tesseloverlay;
using ipc_test_support::uniquePortName;
using ipchost::StandInHost;
using namespace filemanager;
namespace fs = std::filesystem;

const std::string kIdentifier = "org.tessel.test.module";

// The module reads the folder of its settings file from the environment itself, as it does in the file
// manager's process: the variable names a folder of this process, set once as the program starts,
// before any thread runs; each test writes the module's settings there afresh.
const fs::path& moduleConfigHome() {
    static const fs::path folder = [] {
        const auto made = fs::temp_directory_path() / uniquePortName("overlay-config");
        fs::create_directories(made);
        return made;
    }();
    static const struct Removal {
        ~Removal() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removal;
    return folder;
}
[[maybe_unused]] const bool moduleConfigHomeSet = (::setenv("XDG_CONFIG_HOME", moduleConfigHome().c_str(), 1), true);

std::string modulePath() {
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "TesselOverlay" / "libtessel-overlay.so").string();
}

// One module per process, as in the file manager; every test starts and stops its extension.
LoadedModule& module() {
    static std::string folder = (fs::temp_directory_path() / uniquePortName("overlay-module")).string();
    static std::string port = uniquePortName("om");
    return LoadedModule::load(modulePath(), folder, port, kIdentifier);
}
std::string modulePort() {
    std::ifstream in(module().folder() + "/tessel-overlay/Info.json");
    return Json::parse(in)["MachServer"].get<std::string>();
}

class ExtensionModuleTest : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / uniquePortName("overlay-files");
    std::string projects = (root / "Projects").string();
    std::unique_ptr<StandInHost> host;

    void SetUp() override {
        fs::create_directories(moduleConfigHome() / "tessel");
        std::ofstream(moduleConfigHome() / "tessel" / (kIdentifier + ".json"))
            << Json{{"findersync.projectsUrl", URL::fileURL(projects)->absoluteString()}}.dump();
        host = std::make_unique<StandInHost>(modulePort());
        host->on("badge", [](const Json& m) {
            auto request = makeFromDict<RequestCommands>(m);
            std::vector<StandInHost::Reply> replies;
            if (auto* badge = request ? request->as<RequestCommands::badge>() : nullptr)
                replies.push_back({toDict(RequestCommands(RequestCommands::badgeResponse{{BadgeItem{badge->url, Badge::ok, {}, {}}}})), 0});
            return replies;
        });
        module().initialize();
        ASSERT_TRUE(host->waitForKind("hello"));
    }
    void TearDown() override {
        module().shutdown();
        host.reset();
        forgetFiles();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string in(const std::string& name) { return projects + "/" + name; }
    void answerMenus(std::vector<MenuElement> elements, double delay = 0) {
        host->on("menuForKind", [elements, delay](const Json&) {
            return std::vector<StandInHost::Reply>{{toDict(RequestCommands(RequestCommands::menuElements{elements})), delay}};
        });
    }
    // The items of a menu item's submenu, owned by the submenu.
    static std::vector<NautilusMenuItem*> submenuItems(NautilusMenuItem* item) {
        NautilusMenu* submenu = nullptr;
        g_object_get(item, "menu", &submenu, nullptr);
        std::vector<NautilusMenuItem*> out;
        if (!submenu) return out;
        GList* list = nautilus_menu_get_items(submenu);
        for (GList* l = list; l; l = l->next) out.push_back(NAUTILUS_MENU_ITEM(l->data));
        nautilus_menu_item_list_free(list);
        g_object_unref(submenu);
        return out;
    }
    std::vector<int> kindsAsked() {
        std::vector<int> kinds;
        for (const auto& m : host->messagesOf("menuForKind")) kinds.push_back(m.message["menuForKind"]["menuKind"].get<int>());
        return kinds;
    }
};

TEST_F(ExtensionModuleTest, DesignDocumentsInMonitoredFoldersGetEmblems) {
    struct Case {
        std::string path;
        bool directory;
        bool asked;
    };
    const std::vector<Case> cases{
        {in("a.sketch"), false, true},          {in("sub/b.ghostsketch"), false, true}, {in("c.SKETCH"), false, false},
        {in("d.txt"), false, false},            {in("e.sketch"), true, false},          {root.string() + "/x.sketch", false, false},
        {projects + "-other/y.sketch", false, false},
    };
    std::vector<std::shared_ptr<Update>> updates;
    for (const auto& c : cases) {
        updates.push_back(module().updateFileInfo(fileInfo(c.path, c.directory)));
        EXPECT_EQ(updates.back()->result, c.asked ? NAUTILUS_OPERATION_IN_PROGRESS : NAUTILUS_OPERATION_COMPLETE) << c.path;
    }
    ASSERT_TRUE(iterateUntil([&] {
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (cases[i].asked && !updates[i]->completed) return false;
        return true;
    }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        auto& state = stateOf(fileInfo(cases[i].path));
        if (cases[i].asked) {
            EXPECT_EQ(updates[i]->completions, 1);
            EXPECT_EQ(state.emblems, std::vector<std::string>{"emblem-tessel-ok"});
            EXPECT_EQ(state.attributes["tessel"], std::string(label(Badge::ok)));
        } else {
            EXPECT_TRUE(state.emblems.empty());
        }
    }
    EXPECT_EQ(host->messagesOf("badge").size(), 2u);

    auto columns = module().columns();
    ASSERT_EQ(columns.size(), 1u);
    char* labelText = nullptr;
    g_object_get(columns[0], "label", &labelText, nullptr);
    EXPECT_STREQ(labelText, "Tessel");
    g_free(labelText);
    for (auto* c : columns) g_object_unref(c);
}

TEST_F(ExtensionModuleTest, APushedAnswerIsTakenAtTheNextAskWithoutARequest) {
    auto* file = fileInfo(in("a.sketch"));
    auto first = module().updateFileInfo(file);
    ASSERT_TRUE(iterateUntil([&] { return first->completed; }));
    ASSERT_EQ(stateOf(file).emblems, std::vector<std::string>{"emblem-tessel-ok"});

    host->sendBadges({BadgeItem{*URL::fileURL(in("a.sketch")), Badge::modified, {}, {}},
                      BadgeItem{*URL::fileURL(in("unknown.sketch")), Badge::conflict, {}, {}}});
    ASSERT_TRUE(iterateUntil([&] { return stateOf(file).invalidations == 1; }));
    auto second = module().updateFileInfo(file);
    EXPECT_EQ(second->result, NAUTILUS_OPERATION_COMPLETE);
    EXPECT_EQ(stateOf(file).emblems, std::vector<std::string>{"emblem-tessel-modified"});
    EXPECT_EQ(host->messagesOf("badge").size(), 1u);

    // The same answer again changes nothing shown: no invalidation, so no loop of asks.
    host->sendBadges({BadgeItem{*URL::fileURL(in("a.sketch")), Badge::modified, {}, {}}});
    host->ping();
    ASSERT_TRUE(iterateUntil([&] { return host->messagesOf("pong").size() == 1; }));
    iterateUntil([] { return false; }, 100);
    EXPECT_EQ(stateOf(file).invalidations, 1);
}

TEST_F(ExtensionModuleTest, CancelledOrAbandonedUpdatesEndWithoutAnEmblem) {
    host->on("badge", [](const Json&) { return std::vector<StandInHost::Reply>{}; });
    auto* cancelled = fileInfo(in("a.sketch"));
    auto* waiting = fileInfo(in("b.sketch"));
    auto one = module().updateFileInfo(cancelled);
    auto two = module().updateFileInfo(waiting);
    ASSERT_EQ(host->waitForCount("badge", 2), 2u);
    module().cancelUpdate(one);

    // The folder is dropped: the open update ends at once, without an emblem.
    host->send(Json{{"syncFolder", {{"urls", Json::array()}}}});
    host->send(Json{{"projectsFolder", {{"url", URL::fileURL(root.string() + "/Elsewhere")->absoluteString()}}}});
    ASSERT_TRUE(iterateUntil([&] { return two->completed; }));
    EXPECT_TRUE(stateOf(waiting).emblems.empty());
    EXPECT_FALSE(one->completed);
}

// The file manager asks for both menus in one refresh (the selection's, then the background's) and
// shows them until the next one: every entry of the refresh sends its own element when picked.
TEST_F(ExtensionModuleTest, EveryEntryOfOneRefreshSendsItsElement) {
    const std::map<int, MenuElement> entries{{0, MenuElement::sync{"Sync_all", "local-0"}},
                                             {1, MenuElement::sync{"Sync folder", "local-1"}},
                                             {3, MenuElement::newProject{}}};
    std::atomic<int> refresh{1};
    host->on("menuForKind", [&](const Json& m) {
        const MenuElement& entry = entries.at(m["menuForKind"]["menuKind"].get<int>());
        // Each refresh's entries are told apart by their titles' numbers.
        std::vector<MenuElement> elements{entry, MenuElement::simple{"Branches " + std::to_string(refresh.load()),
                                                                     {MenuElement::branch{"main", "local-1", "main"}}}};
        return std::vector<StandInHost::Reply>{{toDict(RequestCommands(RequestCommands::menuElements{elements})), 0}};
    });
    auto* a = fileInfo(in("a.sketch"));
    auto* folder = fileInfo(projects, true);
    auto* outside = fileInfo(root.string(), true);
    const auto picked = [&](std::size_t count) {
        std::vector<Json> elements;
        if (host->waitForCount("menuAction", count) != count) return elements;
        for (const auto& action : host->messagesOf("menuAction")) elements.push_back(action.message["menuAction"]["element"]);
        return elements;
    };

    auto first = module().refreshMenus({a}, folder);
    auto shown = view(first.selection);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].label, "Sync__all");
    EXPECT_TRUE(shown[0].sensitive);
    EXPECT_EQ(shown[0].name.rfind("TesselOverlay::", 0), 0u);
    ASSERT_TRUE(shown[1].submenu);
    EXPECT_EQ((*shown[1].submenu)[0].label, "main");
    auto request = host->messagesOf("menuForKind")[0].message["menuForKind"];
    EXPECT_EQ(request["url"], URL::fileURL(projects)->absoluteString());
    EXPECT_EQ(request["selectedItems"], Json::array({URL::fileURL(in("a.sketch"))->absoluteString()}));
    // The folder's own menu and the toolbar's, shown together.
    shown = view(first.background);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].label, "Sync folder");
    EXPECT_EQ(shown[2].label, "Tessel__Test v.2.5");
    EXPECT_EQ(shown[2].tip, "Tessel_Test v.2.5");
    EXPECT_NE(shown[2].icon.find("button"), std::string::npos);
    ASSERT_TRUE(shown[2].submenu);
    EXPECT_EQ(shown[2].submenu->size(), 2u);
    EXPECT_EQ(kindsAsked(), (std::vector<int>{0, 1, 3}));

    // Picked after the whole refresh, as the user picks: each entry sends its own element.
    turnMainLoop();
    nautilus_menu_item_activate(first.selection[0]);
    nautilus_menu_item_activate(first.background[0]);
    nautilus_menu_item_activate(submenuItems(first.background[2])[0]);
    EXPECT_EQ(picked(3), (std::vector<Json>{toDict(entries.at(0)), toDict(entries.at(1)), toDict(entries.at(3))}));

    // The next refresh replaces what was shown: an entry of the first does nothing any more. (The
    // sends keep their order, so a stale entry's would arrive before the fresh one's.)
    refresh = 2;
    auto second = module().refreshMenus({a}, folder);
    ASSERT_EQ(view(second.selection).size(), 2u);
    nautilus_menu_item_activate(first.selection[0]);
    nautilus_menu_item_activate(first.background[0]);
    nautilus_menu_item_activate(second.background[0]);
    auto actions = picked(4);
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[3], toDict(entries.at(1)));
    host->ping();
    ASSERT_TRUE(iterateUntil([&] { return host->messagesOf("pong").size() == 1; }));
    EXPECT_EQ(host->messagesOf("menuAction").size(), 4u);
    release(first);
    release(second);

    // Outside the monitored folders only the toolbar's menu shows, and nothing for a selection.
    auto elsewhere = module().refreshMenus({fileInfo(root.string() + "/x.sketch")}, outside);
    EXPECT_TRUE(elsewhere.selection.empty());
    ASSERT_EQ(elsewhere.background.size(), 1u);
    nautilus_menu_item_activate(submenuItems(elsewhere.background[0])[0]);
    EXPECT_EQ(picked(5).back(), toDict(entries.at(3)));
    release(elsewhere);
    EXPECT_EQ(kindsAsked(), (std::vector<int>{0, 1, 3, 0, 1, 3, 3}));
}

// A host that runs but does not answer costs the file manager one wait, not one per refresh: until
// it is heard from again, menus are answered at once without asking it.
TEST_F(ExtensionModuleTest, AStalledHostCostsOneWaitNotOnePerRefresh) {
    host->setAnswerControl(false);
    host->on("menuForKind", [](const Json&) { return std::vector<StandInHost::Reply>{}; });
    auto* a = fileInfo(in("a.sketch"));
    auto* folder = fileInfo(projects, true);

    auto menus = module().refreshMenus({a}, folder);
    EXPECT_TRUE(menus.selection.empty());
    auto shown = view(menus.background);
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_TRUE(shown[0].submenu);
    ASSERT_EQ(shown[0].submenu->size(), 1u);
    EXPECT_EQ((*shown[0].submenu)[0].label, "Could not connect to Tessel, try again, please!");
    EXPECT_FALSE((*shown[0].submenu)[0].sensitive);
    release(menus);
    for (int i = 0; i < 3; ++i) {
        turnMainLoop();
        menus = module().refreshMenus({a}, folder);
        EXPECT_EQ(view(menus.background).size(), 1u);
        release(menus);
    }
    // A badge request queued after them goes out after any of theirs: none went out.
    auto update = module().updateFileInfo(a);
    ASSERT_EQ(host->waitForCount("badge", 1), 1u);
    EXPECT_EQ(kindsAsked(), std::vector<int>{0});

    // Its badge answer is the host heard from again: the next refresh asks and shows its answer.
    ASSERT_TRUE(iterateUntil([&] { return update->completed; }));
    answerMenus({MenuElement::newProject{}});
    menus = module().refreshMenus({a}, folder);
    EXPECT_EQ(view(menus.selection).size(), 1u);
    EXPECT_EQ(view(menus.background).size(), 2u);
    release(menus);
    EXPECT_EQ(kindsAsked(), (std::vector<int>{0, 0, 1, 3}));
}

}  // namespace extension_module_tests
