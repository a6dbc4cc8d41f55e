// The module loaded as the file manager loads it: its types registered through a type module, its
// providers called with file-info objects of the test, the stand-in host answering over the socket.
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
        fs::create_directories(root / "config" / "tessel");
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        std::ofstream(root / "config" / "tessel" / (kIdentifier + ".json"))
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

TEST_F(ExtensionModuleTest, MenusOfTheSelectionTheBackgroundAndTheToolbar) {
    MenuElement sync = MenuElement::sync{"Sync_all", "local-1"};
    answerMenus({sync, MenuElement::simple{"Branches", {MenuElement::branch{"main", "local-1", "main"}}}});
    auto* a = fileInfo(in("a.sketch"));
    auto* folder = fileInfo(projects, true);
    auto* outside = fileInfo(root.string(), true);

    auto items = module().fileItems({a});
    auto shown = view(items);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].label, "Sync__all");
    EXPECT_TRUE(shown[0].sensitive);
    EXPECT_EQ(shown[0].name.rfind("TesselOverlay::", 0), 0u);
    ASSERT_TRUE(shown[1].submenu);
    EXPECT_EQ((*shown[1].submenu)[0].label, "main");
    auto request = host->messagesOf("menuForKind").back().message["menuForKind"];
    EXPECT_EQ(request["url"], URL::fileURL(projects)->absoluteString());
    EXPECT_EQ(request["selectedItems"], Json::array({URL::fileURL(in("a.sketch"))->absoluteString()}));
    nautilus_menu_item_activate(items[0]);
    ASSERT_EQ(host->waitForCount("menuAction", 1), 1u);
    EXPECT_EQ(host->messagesOf("menuAction")[0].message["menuAction"]["element"], toDict(sync));
    release(items);

    // The folder's own menu and the toolbar's, shown together: the entries of both work.
    items = module().backgroundItems(folder);
    shown = view(items);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].label, "Tessel__Test v.2.5");
    EXPECT_EQ(shown[2].tip, "Tessel_Test v.2.5");
    EXPECT_NE(shown[2].icon.find("button"), std::string::npos);
    ASSERT_TRUE(shown[2].submenu);
    EXPECT_EQ(shown[2].submenu->size(), 2u);
    nautilus_menu_item_activate(items[0]);
    nautilus_menu_item_activate(submenuItems(items[2])[0]);
    ASSERT_EQ(host->waitForCount("menuAction", 3), 3u);
    for (const auto& action : host->messagesOf("menuAction")) EXPECT_EQ(action.message["menuAction"]["element"], toDict(sync));
    release(items);

    // Outside the monitored folders only the toolbar's menu shows, and nothing for a selection.
    items = module().backgroundItems(outside);
    EXPECT_EQ(items.size(), 1u);
    release(items);
    items = module().fileItems({fileInfo(root.string() + "/x.sketch")});
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(kindsAsked(), (std::vector<int>{0, 1, 3, 3}));
}

TEST_F(ExtensionModuleTest, ABackgroundMenuWaitsOnceWhenTheHostIsSilent) {
    host->on("menuForKind", [](const Json&) { return std::vector<StandInHost::Reply>{}; });
    auto items = module().backgroundItems(fileInfo(projects, true));
    auto shown = view(items);
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_TRUE(shown[0].submenu);
    ASSERT_EQ(shown[0].submenu->size(), 1u);
    EXPECT_EQ((*shown[0].submenu)[0].label, "Could not connect to Tessel, try again, please!");
    EXPECT_FALSE((*shown[0].submenu)[0].sensitive);
    EXPECT_EQ(kindsAsked(), std::vector<int>{1});
    release(items);
}

}  // namespace extension_module_tests
