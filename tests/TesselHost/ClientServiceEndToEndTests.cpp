// `tessel watch` serving its clients: the real file-manager module, loaded as the file manager loads
// it, the editor plug-in loaded by the stand-in editor, and a client on the library's port, talk to
// the running program while a teammate uploads through the web service's stand-in and a bare
// repository made with stock git.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <editorhost/StandInEditor.h>
#include <filemanager/FileManager.h>
#include <tesseloverlay/Badge.h>
#include <tesseloverlay/Coding.h>
#include <tesseloverlay/RequestCommands.h>
#include <tesselmodel/BundleId.h>
#include <tesselsketchplugin/PluginBundle.h>
#include <tesselsketchplugin/Views.h>

#include "CheckedCopy.h"
#include "ClientSupport.h"
#include "ProgramSupport.h"
#include "TempFolder.h"

namespace client_service_end_to_end_tests {

namespace fs = std::filesystem;
using client_support::badgeFor;
using client_support::RawClient;
using filemanager::LoadedModule;
using program_support::commitIn;
using program_support::layerProperty;
using program_support::logTail;
using program_support::RunningProgram;
using program_support::writeDocument;
using tesseloverlay::Badge;
using tesseloverlay::Json;
using tesseloverlay::URL;

const std::string kIdentifier = "org.tessel.test.watch";

// The module reads the folder of its settings file from the environment itself, as it does in the file
// manager's process: the variable names a folder of this process, set once as the program starts,
// before any thread runs; each test empties it.
const fs::path& moduleConfigHome() {
    static const testsupport::TempFolder folder{"tessel-watch-config"};
    return folder.path();
}
[[maybe_unused]] const bool moduleConfigHomeSet = (::setenv("XDG_CONFIG_HOME", moduleConfigHome().c_str(), 1), true);

std::string emblem(Badge badge) { return "emblem-tessel-" + std::string(tesseloverlay::rawValue(badge)); }

// One module per process, as in the file manager; its port is the one the designer's host serves.
LoadedModule& module() {
    static const std::string port = "tessel-watch-" + std::to_string(::getpid());
    static const std::string folder = (fs::temp_directory_path() / ("tessel-watch-module-" + std::to_string(::getpid()))).string();
    // The copy of the module goes with the process (the loaded one stays mapped).
    static const struct Removal {
        std::string folder;
        ~Removal() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } removal{folder};
    const auto modulePath = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "TesselOverlay" / "libtessel-overlay.so";
    return LoadedModule::load(modulePath.string(), folder, port, kIdentifier);
}
std::string modulePort() {
    std::ifstream in(module().folder() + "/tessel-overlay/Info.json");
    return nlohmann::json::parse(in)["MachServer"].get<std::string>();
}

// Asks the module for the file's emblem as the file manager does until it shows `expected`: again
// whenever the module drops what it showed (a pushed badge), and while the file's folder is not yet
// one the host named.
bool showsEmblem(NautilusFileInfo* file, const std::string& expected) {
    std::shared_ptr<filemanager::Update> ask;
    int seen = 0;
    return filemanager::iterateUntil(
        [&] {
            const auto& state = filemanager::stateOf(file);
            const bool answered = ask && (ask->completed || ask->result == NAUTILUS_OPERATION_COMPLETE);
            if (answered && state.emblems == std::vector<std::string>{expected}) return true;
            const bool unmonitored = ask && ask->result == NAUTILUS_OPERATION_COMPLETE && state.emblems.empty();
            if (!ask || state.invalidations != seen || unmonitored) {
                seen = state.invalidations;
                // The file manager asks with the file's extension info cleared: an answer (or a push
                // that completes the open ask) must not add to the emblems of an earlier one.
                auto& fresh = filemanager::stateOf(file);
                fresh.emblems.clear();
                fresh.attributes.clear();
                ask = module().updateFileInfo(file);
            }
            return false;
        },
        120000);
}

// How many lines of the designer's log hold `text`.
std::size_t logged(const fs::path& home, const std::string& text) {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home))
        if (entry.path().filename() == "tessel.log") {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
        }
    return n;
}

// The item at `index` of an item's submenu; none when there is none.
NautilusMenuItem* submenuItem(NautilusMenuItem* item, guint index) {
    if (!item) return nullptr;
    NautilusMenu* menu = nullptr;
    g_object_get(item, "menu", &menu, nullptr);
    if (!menu) return nullptr;
    GList* items = nautilus_menu_get_items(menu);
    auto* found = static_cast<NautilusMenuItem*>(g_list_nth_data(items, index));
    nautilus_menu_item_list_free(items);  // the menu keeps its own reference
    g_object_unref(menu);
    return found;
}

class WatchServesItsClients : public program_support::TwoDesigners {
protected:
    void SetUp() override {
        TwoDesigners::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The module keeps the projects folder it is told in a settings file of its own.
        std::error_code ignored;
        fs::remove_all(moduleConfigHome() / "tessel", ignored);
        ann->ok({"settings", "machServer", modulePort()});
        ann->ok({"settings", "fetchInterval", "1"});
    }
    void TearDown() override {
        if (moduleStarted) module().shutdown();
        filemanager::forgetFiles();
        if (watch) watch->stop();
    }

    void startWatch(bool withModule = true) {
        watch = ann->start({"watch"});
        ASSERT_TRUE(watch->waitForOutput([](const std::string&, const std::string& err) { return err.find("Watching") != std::string::npos; }))
            << watch->err();
        if (!withModule) return;
        module().initialize();
        moduleStarted = true;
    }
    // The plug-in's package, its port pointed at the watching host, loaded by the stand-in editor.
    std::shared_ptr<editorhost::LoadedPlugin> loadPlugin(editorhost::StandInEditor& editor) {
        const auto package = root / "Tessel.package";
        const std::string copied = testsupport::copyTreeChecked(tesselsketchplugin::PluginBundle::packageFolder(), package);
        EXPECT_TRUE(copied.empty()) << copied;
        auto info = Json::parse(std::ifstream(package / "Info.json"));
        info["MachServer"] = modulePort();
        const std::string written = testsupport::writeChecked(package / "Info.json", info.dump(2));
        EXPECT_TRUE(written.empty()) << written;
        std::string error;
        auto plugin = editor.loadPlugin(package, &error);
        EXPECT_TRUE(plugin) << error;
        return plugin;
    }
    std::unique_ptr<RunningProgram> watch;
    bool moduleStarted = false;
};

TEST_F(WatchServesItsClients, BadgesFollowTheDocumentAndTheMenuSyncsIt) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    const auto first = commitIn(ann->ok({"sync", "demo", "--upload", "First"}));
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    startWatch();
    auto* home = filemanager::fileInfo((ann->folder() / "Home.sketch").string());
    ASSERT_TRUE(showsEmblem(home, emblem(Badge::ok))) << watch->err();

    // The folder's background menu: the project's entries from its records; its sync screen is
    // printed in the form of `tessel sync`.
    auto background = module().backgroundItems(filemanager::fileInfo(ann->folder().string(), true));
    std::vector<std::string> labels;
    for (const auto& item : filemanager::view(background)) labels.push_back(item.label + (item.submenu ? "(" + std::to_string(item.submenu->size()) + ")" : ""));
    ASSERT_GE(labels.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 4),
              (std::vector<std::string>{"Sync Project", "Show Sync Screen", "Project History", "Branches(1)"}));
    // The toolbar's menu (the last item) lists the projects, each with its entries. (The module
    // takes only the last menu's entries: those of the background's own menu, asked before the
    // toolbar's, do nothing when chosen.)
    auto* dashboard = submenuItem(submenuItem(background.back(), 0), 1);
    ASSERT_TRUE(dashboard);
    nautilus_menu_item_activate(dashboard);
    filemanager::release(background);
    // The module sends the entry from the file manager's main loop.
    ASSERT_TRUE(filemanager::iterateUntil([&] { return watch->out().find("Demo [master]") != std::string::npos; }, 60000)) << watch->out();
    EXPECT_NE(watch->out().find("  up to date"), std::string::npos) << watch->out();

    // A teammate's upload, fetched by the watching host, turns the badge into the remote change's.
    // The file manager's main loop stands still meanwhile, as a busy file manager's does: on a loaded
    // machine its client may hear nothing for long enough to give up on the host and drop the folders,
    // which the host's answers to its heartbeats bring back.
    writeDocument(ben->folder() / "Home.sketch", "Welcome, from Ben");
    const auto bens = commitIn(ben->ok({"sync", "demo", "--upload", "Ben's title"}));
    ASSERT_TRUE(showsEmblem(home, emblem(Badge::outdated))) << watch->err() << logTail(ann->home()) << watch->stacks();

    // The context menu's sync entry downloads it.
    auto items = module().fileItems({home});
    auto shown = filemanager::view(items);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].label, "Sync File");
    nautilus_menu_item_activate(items[0]);
    filemanager::release(items);
    ASSERT_TRUE(showsEmblem(home, emblem(Badge::ok))) << watch->out() << watch->err();

    // A change written into the project folder is pushed as "modified"; the menu's sync uploads it.
    writeDocument(ann->folder() / "Home.sketch", "Welcome, from Ann");
    ASSERT_TRUE(showsEmblem(home, emblem(Badge::modified))) << watch->err();
    items = module().fileItems({home});
    shown = filemanager::view(items);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].label, "Sync File");
    nautilus_menu_item_activate(items[0]);
    filemanager::release(items);
    ASSERT_TRUE(showsEmblem(home, emblem(Badge::ok))) << watch->out() << watch->err();
    // The outcome is printed once the upload has returned, which may be after the badge went out.
    ASSERT_TRUE(watch->waitForOutput([](const std::string& out, const std::string&) { return out.find("uploaded Home.sketch") != std::string::npos; }))
        << watch->out();
    EXPECT_EQ(git("rev-parse master^"), bens);
    EXPECT_EQ(git("log -1 --format=%an master"), "Ann Lee");
    EXPECT_NE(git("rev-parse master"), first);
}

TEST_F(WatchServesItsClients, AClientThatMisbehavesIsLoggedOnceKeptAndNamesNothingOutsideTheProjects) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    ann->ok({"sync", "demo", "--upload", "First"});
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    startWatch(false);
    RawClient client(modulePort());

    // The file manager's hello is answered, and the project folders are pushed.
    ASSERT_TRUE(client.send(Json{{"cmd", "hello"}, {"bundleId", kIdentifier}, {"hostBundleId", tessel::BundleId::finder().rawValue},
                                 {"clientId", 7}, {"version", "2.5"}}));
    ASSERT_TRUE(client.await([](const Json& m) { return m.value("cmd", "") == "pong"; }));
    const auto folder = URL::fileURL(ann->folder().string())->absoluteString();
    auto folders = client.await([](const Json& m) { return m.contains("syncFolder"); });
    ASSERT_TRUE(folders);
    EXPECT_EQ((*folders)["syncFolder"]["urls"], Json::array({folder}));

    // Broken and unknown messages, twice each: logged once, and the client is still served.
    for (int round = 0; round < 2; ++round) {
        for (const std::string packet : {"hello there", "[1, 2]", R"({"cmd": "dance"})", R"({"sing": {}})", R"({"badge": {"url": 42}})"})
            ASSERT_TRUE(client.send(packet));
        ASSERT_TRUE(client.send(Json{{"cmd", "heartbeat"}}));
    }

    // A place outside the user's project folders, directly or through "..", has no badge.
    const auto outside = ann->folder().string() + "/../ben/Home.sketch";
    for (const auto& path : {outside, (ben->folder() / "Home.sketch").string(), std::string("/etc/passwd.sketch")}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(client.send(tesseloverlay::toDict(tesseloverlay::RequestCommands(tesseloverlay::RequestCommands::badge{*URL::fileURL(path)}))));
        auto answer = client.await(badgeFor(path));
        ASSERT_TRUE(answer);
        EXPECT_FALSE((*answer)["badgeResponse"]["badges"][0].contains("badge")) << answer->dump();
    }
    // A revert naming a place outside the projects through ".." is refused.
    tesseloverlay::MenuElement revert = tesseloverlay::MenuElement::discardChanges{{*URL::fileURL(outside)}, false};
    ASSERT_TRUE(client.send(tesseloverlay::toDict(tesseloverlay::RequestCommands(tesseloverlay::RequestCommands::menuAction{revert}))));

    const auto home = (ann->folder() / "Home.sketch").string();
    ASSERT_TRUE(client.send(tesseloverlay::toDict(tesseloverlay::RequestCommands(tesseloverlay::RequestCommands::badge{*URL::fileURL(home)}))));
    auto answer = client.await(badgeFor(home));
    ASSERT_TRUE(answer);
    const auto item = (*answer)["badgeResponse"]["badges"][0];
    EXPECT_EQ(item.value("badge", ""), tesseloverlay::rawValue(Badge::ok)) << answer->dump();
    EXPECT_EQ(item.value("projectName", ""), "Demo");
    EXPECT_EQ(item.value("branchName", ""), "master");

    watch->stop();
    EXPECT_EQ(logged(ann->home(), "a message that is not JSON"), 1u);
    EXPECT_EQ(logged(ann->home(), "a message that is no JSON object"), 1u);
    EXPECT_EQ(logged(ann->home(), "an unknown command (dance)"), 1u);
    EXPECT_EQ(logged(ann->home(), "a message that is no request"), 1u);
    EXPECT_EQ(logged(ann->home(), "outside the user's projects"), 1u);
}

TEST_F(WatchServesItsClients, TheEditorsUnsavedDocumentIsNotOverwrittenAndItsPanelShowsItsState) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    ann->ok({"sync", "demo", "--upload", "First"});
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    startWatch(false);

    auto editor = editorhost::StandInEditor::make();
    const auto path = ann->folder() / "Home.sketch";
    auto document = editor->open(path);
    ASSERT_TRUE(document);
    auto plugin = loadPlugin(*editor);
    ASSERT_TRUE(plugin);
    auto panelState = [&]() -> std::optional<Badge> {
        auto panel = std::dynamic_pointer_cast<tesselsketchplugin::PanelView>(tesselsketchplugin::attachedView(*document));
        return panel ? panel->state : std::nullopt;
    };
    ASSERT_TRUE(editor->queue().runUntil([&] { return panelState() == Badge::ok; }, std::chrono::seconds(60))) << watch->err();

    // A teammate's upload reaches the panel once the host fetched it.
    writeDocument(ben->folder() / "Home.sketch", "Welcome, from Ben");
    ben->ok({"sync", "demo", "--upload", "Ben's title"});
    ASSERT_TRUE(editor->queue().runUntil([&] { return panelState() == Badge::outdated; }, std::chrono::seconds(60))) << watch->err();

    // With unsaved changes in the editor, the sync asked for from the plug-in does not download over
    // the document: the host says why.
    editor->edit(document, "+unsaved");
    ASSERT_EQ(plugin->call("syncDocument:", document), 0);
    ASSERT_TRUE(editor->queue().runUntil(
        [&] { return watch->out().find("Files modified") != std::string::npos; }, std::chrono::seconds(60)))
        << watch->out() << watch->err();
    EXPECT_EQ(layerProperty(path, "L1", "text"), "Welcome");
    EXPECT_EQ(panelState(), Badge::outdated);
    plugin->stop();
    editor->queue().pump();
}

// The editor clears its panels when the host has not answered for six heartbeats. A host that was
// busy answers the heartbeats it missed once it goes on, and now and then with the badges of the
// editor's open documents, so the panel comes back without any change to the document.
TEST_F(WatchServesItsClients, TheEditorsPanelComesBackWhenABusyHostAnswersAgain) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    ann->ok({"sync", "demo", "--upload", "First"});
    // Nothing changes meanwhile: no fetch brings a badge of its own.
    ann->ok({"settings", "fetchInterval", "3600"});
    startWatch(false);
    auto editor = editorhost::StandInEditor::make();
    auto document = editor->open(ann->folder() / "Home.sketch");
    ASSERT_TRUE(document);
    auto plugin = loadPlugin(*editor);
    ASSERT_TRUE(plugin);
    auto panelState = [&]() -> std::optional<Badge> {
        auto panel = std::dynamic_pointer_cast<tesselsketchplugin::PanelView>(tesselsketchplugin::attachedView(*document));
        return panel ? panel->state : std::nullopt;
    };
    ASSERT_TRUE(editor->queue().runUntil([&] { return panelState() == Badge::ok; }, std::chrono::seconds(60))) << watch->err();

    // The host runs but answers nothing while the editor's heartbeats go out, 2 s apart.
    watch->suspend();
    editor->queue().pump();
    auto& clock = editor->heartbeatClock();
    for (int tick = 0; tick < 12; ++tick) {
        clock.advance(2);
        editor->queue().pump();
    }
    const bool cleared = editor->queue().runUntil([&] { return !tesselsketchplugin::attachedView(*document); }, std::chrono::seconds(20));
    watch->resume();
    ASSERT_TRUE(cleared) << "the editor did not time out";

    EXPECT_TRUE(editor->queue().runUntil([&] { return panelState() == Badge::ok; }, std::chrono::seconds(60))) << watch->err();
    plugin->stop();
    editor->queue().pump();
}

}  // namespace client_service_end_to_end_tests
