// The clients' service on a host in the test's process, over a designer's home set up by the
// program (signed in to the web service's stand-in, the project on a bare repository made with stock
// git): the pushes that follow the projects, the sign-in and the downloads, and the menus' work, seen
// by clients on the library's port. In-process, because the home's lock keeps other `tessel` commands
// out while one serves the clients.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <fundix/MainBundle.h>
#include <tesselcore/ProjectsAction.h>
#include <tesselcore/TesselAction.h>
#include <tesselhost/ClientService.h>
#include <tesselhost/Host.h>
#include <tesseloverlay/Badge.h>
#include <tesseloverlay/FinderSync.h>
#include <tesseloverlay/MenuElement.h>
#include <tesseloverlay/RequestCommands.h>
#include <tesselmodel/BundleId.h>

#include "ClientSupport.h"
#include "ProgramSupport.h"

namespace client_service_tests {

namespace fs = std::filesystem;
using client_support::badgeFor;
using client_support::badgeItem;
using client_support::naming;
using client_support::RawClient;
using program_support::layerProperty;
using program_support::writeDocument;
using tesseloverlay::Json;
using tesseloverlay::MenuElement;
using tesseloverlay::RequestCommands;
using tesseloverlay::URL;

Json request(RequestCommands command) { return tesseloverlay::toDict(command); }
Json fileManagerHello() {
    return Json{{"cmd", "hello"}, {"bundleId", "org.tessel.test.overlay"}, {"hostBundleId", tessel::BundleId::finder().rawValue}, {"clientId", 1}};
}
Json editorHello() { return Json{{"cmd", "hello"}, {"bundleId", tessel::BundleId::sketchPlugin().rawValue}, {"clientId", 2}}; }

// The elements of a menu answer.
std::optional<std::vector<MenuElement>> menuOf(const Json& message) {
    auto answer = tesseloverlay::makeFromDict<RequestCommands>(message);
    const auto* menu = answer ? answer->as<RequestCommands::menuElements>() : nullptr;
    if (!menu) return std::nullopt;
    return menu->elements;
}
std::function<bool(const Json&)> menuAnswer(std::int64_t id) {
    return [id](const Json& m) { return m.contains("menuElements") && m.value("menuRequestId", std::int64_t(-1)) == id; };
}
// The badge answered or pushed for `path`, as its raw value ("" without one).
std::function<bool(const Json&)> badgeIs(const std::string& path, tesseloverlay::Badge badge) {
    return [path, badge](const Json& m) {
        auto item = badgeItem(m, path);
        return item && item->value("badge", "") == tesseloverlay::rawValue(badge);
    };
}
std::function<bool(const Json&)> pong() {
    return [](const Json& m) { return m.value("cmd", "") == "pong"; };
}

class HostServesItsClients : public program_support::TwoDesigners {
protected:
    HostServesItsClients() { moreProjects = {"extra"}; }
    void SetUp() override {
        TwoDesigners::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        writeDocument(ann->folder() / "Home.sketch", "Welcome");
        writeDocument(ann->folder() / "About.sketch", "About us");
        ann->ok({"sync", "demo", "--upload", "First"});
    }
    void TearDown() override {
        if (clients) clients->stop();
        if (host) host->stop();
    }

    // Ann's host in this process, on her home, serving the port. Its keychain is the process's: the
    // session bus is connected once per process and kept, so a bus of one test's own would be gone
    // for the next. Its items are named after this process, apart from those of test programs
    // running beside it on the same keyring (a stored token replaces the application's others).
    void startHost() {
        // The host is given its folders; the process's environment stays as it is.
        fundix::MainBundle::set(fundix::BundleIdentity{"org.tessel.test.clients." + std::to_string(::getpid()), "1.0", "1"});
        tesselhost::HostOptions options;
        options.folders = tesselhost::HostFolders::underHome(ann->home());
        options.commandTimeout = std::chrono::seconds(120);
        host = tesselhost::Host::make(std::move(options));
        // The program's sign-in is kept for the program: this one signs in for itself.
        host->signIn("ann@example.com", "ann-secret");
        host->start();
        ASSERT_TRUE(host->settle());
        project = host->project("demo");
        tesselhost::ClientServiceOptions service;
        service.portName = port;
        service.say = [this](const std::string& line) {
            std::lock_guard lock(saidMutex);
            said.push_back(line);
        };
        clients = tesselhost::ClientService::start(host, std::move(service));
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(saidMutex);
        return said;
    }
    // Waits until the state of the document at `name` in the project folder is `wanted`.
    bool documentIs(const std::string& name, tessel::ReducedFileState wanted) {
        return host->waitUntil([&](const marbrel::AppState& state) {
            for (const auto& [id, file] : state.tesselState.files) {
                auto local = file->local().path();
                if (!local || local->text() != name) continue;
                auto loaded = state.tesselState.fileStates.fileStates.find(id);
                if (loaded == state.tesselState.fileStates.fileStates.end()) return false;
                auto value = loaded->second.value();
                return value && value->reduced() == wanted;
            }
            return false;
        });
    }

    std::string port = "tessel-clients-" + std::to_string(::getpid());
    std::shared_ptr<tesselhost::Host> host;
    std::shared_ptr<tesselhost::ClientService> clients;
    tessel::ProjectId project;
    std::mutex saidMutex;
    std::vector<std::string> said;
};

TEST_F(HostServesItsClients, FoldersAndTheSignInArePushedAsProjectsComeAndGoAndTheUserSignsOutAndIn) {
    startHost();
    if (HasFatalFailure()) return;
    const auto demo = ann->folder().string();
    RawClient fileManager(port);
    ASSERT_TRUE(fileManager.send(fileManagerHello()));
    ASSERT_TRUE(fileManager.await(naming("syncFolder", {demo})));
    ASSERT_TRUE(fileManager.await(naming("projectsFolder", {ann->home().string()})));
    RawClient editor(port);
    ASSERT_TRUE(editor.send(editorHello()));
    auto login = editor.await([](const Json& m) { return m.contains("userLogin"); });
    ASSERT_TRUE(login);
    EXPECT_EQ((*login)["userLogin"]["loggedIn"], true);
    ASSERT_TRUE(editor.await([](const Json& m) { return m.contains("requestOpenDocuments"); }));

    // A project added while the host serves is a folder to watch; removed, it no longer is.
    const auto extra = (root / "ann-extra").string();
    const auto added = host->addProject(tessel::RemoteProjectId("extra"), extra);
    ASSERT_TRUE(fileManager.await(naming("syncFolder", {demo, extra}), fileManager.next)) << fileManager.answers.back().dump();
    host->send(tesselcore::TesselAction::projectsAction{tesselcore::ProjectsAction::removeProject{added}});
    ASSERT_TRUE(host->settle());
    ASSERT_TRUE(fileManager.await(naming("syncFolder", {demo}), fileManager.next));

    // Signed out: no folder is watched and the editor hears that nobody is signed in; signed in
    // again, both come back.
    host->signOut(false);
    ASSERT_TRUE(fileManager.await(naming("syncFolder", {}), fileManager.next));
    login = editor.await([](const Json& m) { return m.contains("userLogin"); }, editor.next);
    ASSERT_TRUE(login);
    EXPECT_EQ((*login)["userLogin"]["loggedIn"], false);
    host->signIn("ann@example.com", "ann-secret");
    ASSERT_TRUE(fileManager.await(naming("syncFolder", {demo}), fileManager.next));
    login = editor.await([](const Json& m) { return m.contains("userLogin"); }, editor.next);
    ASSERT_TRUE(login);
    EXPECT_EQ((*login)["userLogin"]["loggedIn"], true);
    // The folders were pushed once per change: a sign-out and a sign-in are no project added.
    std::size_t pushes = 0;
    for (const auto& message : fileManager.answers) pushes += message.contains("syncFolder");
    EXPECT_EQ(pushes, 5u);

    // A file manager that heard nothing from the host for a few heartbeats has dropped its folders,
    // and nothing else brings them back while the projects stay: its heartbeats are answered with
    // them. The editor's get the plain answer.
    ASSERT_TRUE(fileManager.send(Json{{"cmd", "heartbeat"}}));
    ASSERT_TRUE(fileManager.await(naming("syncFolder", {demo}), fileManager.next));
    ASSERT_TRUE(editor.send(Json{{"cmd", "heartbeat"}}));
    ASSERT_TRUE(editor.await(pong(), editor.next));
}

// An editor that heard nothing from the host for six heartbeats has cleared its panels; only the
// badges of its documents bring them back, and those come when the documents change. So every fifth
// heartbeat since the editor last had all its documents' badges is answered with them.
TEST_F(HostServesItsClients, AnEditorsHeartbeatsBringItsOpenDocumentsBadgesNowAndThen) {
    startHost();
    if (HasFatalFailure()) return;
    const auto home = (ann->folder() / "Home.sketch").string();
    const auto elsewhere = (root / "elsewhere.sketch").string();
    RawClient editor(port);
    ASSERT_TRUE(editor.send(editorHello()));
    ASSERT_TRUE(editor.await([](const Json& m) { return m.contains("requestOpenDocuments"); }));
    ASSERT_TRUE(editor.send(request(RequestCommands::updateDocuments{
        {{*URL::fileURL(home), false}, {*URL::fileURL(elsewhere), false}}})));
    ASSERT_TRUE(editor.await(badgeIs(home, tesseloverlay::Badge::ok), editor.next));

    // The answers of heartbeats, one at a time: a pong, or the badges of the open documents.
    const auto heartbeat = [&]() -> std::string {
        if (!editor.send(Json{{"cmd", "heartbeat"}})) return "not sent";
        auto answer = editor.await([](const Json&) { return true; }, editor.next);
        if (!answer) return "no answer";
        if (answer->value("cmd", "") == "pong") return "pong";
        auto item = badgeItem(*answer, home);
        // Only the documents in the user's projects, under the URLs the editor gave.
        if (!item || badgeItem(*answer, elsewhere) || (*answer)["badgeResponse"]["badges"].size() != 1) return answer->dump();
        return "badges " + item->value("badge", "");
    };
    for (int round = 0; round < 2; ++round)
        for (int i = 1; i <= 5; ++i) EXPECT_EQ(heartbeat(), i < 5 ? "pong" : "badges ok") << "round " << round << ", heartbeat " << i;

    // Badges say that a user is signed in: signed out, each of the editor's heartbeats gets a pong
    // (counted: a heartbeat gets a pong or the badges, and the sign-out pushes badges meanwhile).
    host->signOut(false);
    ASSERT_TRUE(editor.await([](const Json& m) { return m.contains("userLogin"); }, editor.next));
    const auto from = editor.next;
    for (int i = 1; i <= 6; ++i) ASSERT_TRUE(editor.send(Json{{"cmd", "heartbeat"}}));
    int pongs = 0;
    EXPECT_TRUE(editor.await([&](const Json& m) { return m.value("cmd", "") == "pong" && ++pongs == 6; }, from));
}

TEST_F(HostServesItsClients, AnOpenDocumentIsReloadedWhenADownloadReplacesItAndClosedWhenOneRemovesIt) {
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    startHost();
    if (HasFatalFailure()) return;
    const auto home = (ann->folder() / "Home.sketch").string(), about = (ann->folder() / "About.sketch").string();
    RawClient editor(port);
    ASSERT_TRUE(editor.send(editorHello()));
    ASSERT_TRUE(editor.await([](const Json& m) { return m.contains("requestOpenDocuments"); }));
    // The editor's open documents: two of the project, one elsewhere that the host leaves alone.
    const auto elsewhere = (root / "Elsewhere.sketch").string();
    writeDocument(elsewhere, "Not in a project");
    ASSERT_TRUE(editor.send(request(RequestCommands::updateDocuments{
        {{*URL::fileURL(home), false}, {*URL::fileURL(about), false}, {*URL::fileURL(elsewhere), false}}})));
    ASSERT_TRUE(editor.await(badgeIs(home, tesseloverlay::Badge::ok)));

    // Ben changes one and removes the other; Ann's download replaces the first and removes the second.
    writeDocument(ben->folder() / "Home.sketch", "Welcome, from Ben");
    fs::remove(ben->folder() / "About.sketch");
    ben->ok({"sync", "demo", "--upload", "Ben's changes"});
    host->fetch(project);
    host->openSync(project);
    host->download(project);
    host->closeSync(project);
    EXPECT_EQ(layerProperty(home, "L1", "text"), "Welcome, from Ben");
    EXPECT_FALSE(fs::exists(about));
    ASSERT_TRUE(editor.await(naming("reloadDocument", {home}))) << Json(editor.answers).dump();
    ASSERT_TRUE(editor.await(naming("closeDocument", {about})));
    clients->flush();
    for (const auto& message : editor.answers) {
        EXPECT_FALSE(naming("reloadDocument", {about})(message) || naming("closeDocument", {home})(message)) << message.dump();
        EXPECT_FALSE(naming("reloadDocument", {elsewhere})(message) || naming("closeDocument", {elsewhere})(message)) << message.dump();
    }
    EXPECT_TRUE(fs::exists(elsewhere));
}

// The program's commands read row states only: previews are made for a screen someone looks at.
TEST_F(HostServesItsClients, OnlyAShownSyncScreenMakesPreviews) {
    startHost();
    if (HasFatalFailure()) return;
    writeDocument(ann->folder() / "Home.sketch", "Welcome, edited");
    auto homeRow = [&] {
        const auto state = host->state();
        const auto& items = state.syncModel.at(project)->items;
        return items.at(host->rowAt(project, "Home.sketch"));
    };
    for (const bool shown : {false, true, false}) {
        SCOPED_TRACE(shown ? "shown" : "for a command");
        host->openSync(project, shown);
        const auto row = homeRow();
        EXPECT_EQ(row->state, tesselcore::SyncItemState::localDiffLoaded);
        EXPECT_TRUE(row->diff);
        EXPECT_FALSE(row->error);
        EXPECT_EQ(row->previews.has_value(), shown);
        host->closeSync(project);
    }
    // The copies the previews were made from are given back once read, not kept.
    const auto work = tesselhost::HostFolders::underHome(ann->home()).workFolders();
    auto copies = [&] {
        std::string found;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename() == "Home.sketch") found += it->path().string() + "\n";
        return found;
    };
    EXPECT_TRUE(program_support::eventually([&] { return copies().empty(); })) << copies();
}

TEST_F(HostServesItsClients, AMenuOfASplitSelectionRevertsAfterItsDialogAndSwitchesBranches) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome, changed");
    writeDocument(ann->folder() / "About.sketch", "About us, changed");
    startHost();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(documentIs("Home.sketch", tessel::ReducedFileState::localChanged));
    ASSERT_TRUE(documentIs("About.sketch", tessel::ReducedFileState::localChanged));
    const auto home = (ann->folder() / "Home.sketch").string(), about = (ann->folder() / "About.sketch").string();
    RawClient fileManager(port);
    ASSERT_TRUE(fileManager.send(fileManagerHello()));

    // A selection too large for one packet comes in parts: the two documents are in the first and
    // the last, thousands of places that are no documents between them.
    std::vector<URL> selection{*URL::fileURL(home)};
    for (int i = 0; i < 4000; ++i)
        selection.push_back(*URL::fileURL((ann->folder() / ("Sketches of a long afternoon in the garden " + std::to_string(i) + ".sketch")).string()));
    selection.push_back(*URL::fileURL(about));
    const auto parts = tesseloverlay::menuRequestMessages(std::nullopt, selection, tesseloverlay::FIMenuKind::contextualMenuForItems, 41);
    ASSERT_GE(parts.size(), 3u);
    // The first part of an earlier request that the file manager gave up on is forgotten.
    auto abandoned = tesseloverlay::menuRequestMessages(std::nullopt, selection, tesseloverlay::FIMenuKind::contextualMenuForItems, 40);
    ASSERT_TRUE(fileManager.send(abandoned[0]));
    for (const auto& part : parts) ASSERT_TRUE(fileManager.send(part));
    auto answer = fileManager.await(menuAnswer(41));
    ASSERT_TRUE(answer) << fileManager.answers.back().dump();
    for (const auto& message : fileManager.answers) EXPECT_FALSE(menuAnswer(40)(message));
    auto menu = menuOf(*answer);
    ASSERT_TRUE(menu);
    ASSERT_FALSE(menu->empty());
    ASSERT_TRUE(menu->front().as<MenuElement::sync>());
    EXPECT_EQ(menu->front().as<MenuElement::sync>()->title, "Sync 2 Files");
    const MenuElement::discardChanges* revert = nullptr;
    for (const auto& element : *menu)
        if (auto* found = element.as<MenuElement::discardChanges>()) revert = found;
    ASSERT_TRUE(revert);
    EXPECT_EQ(revert->urls, (std::vector<URL>{*URL::fileURL(home), *URL::fileURL(about)}));
    EXPECT_TRUE(revert->confirmation);

    // The revert asks first; cancelled, nothing changes.
    auto pick = [&](const MenuElement& element) {
        ASSERT_TRUE(fileManager.send(request(RequestCommands::menuAction{element})));
        // The port's messages are handled in order: once the heartbeat is answered, the entry ran.
        ASSERT_TRUE(fileManager.send(Json{{"cmd", "heartbeat"}}));
        ASSERT_TRUE(fileManager.await([](const Json& m) { return m.contains("syncFolder"); }, fileManager.next));
    };
    pick(MenuElement(*revert));
    if (HasFatalFailure()) return;
    auto dialogs = host->unansweredDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Revert Changes");
    EXPECT_NE(dialogs[0].message.find("Home.sketch, About.sketch"), std::string::npos) << dialogs[0].message;
    ASSERT_EQ(dialogs[0].buttons, (std::vector<std::string>{"Revert", "Cancel"}));
    ASSERT_TRUE(host->answer(dialogs[0].id, 1));
    ASSERT_TRUE(host->settle());
    EXPECT_EQ(layerProperty(home, "L1", "text"), "Welcome, changed");

    // Confirmed, both documents go back to the project's version and their badges are pushed.
    pick(MenuElement(*revert));
    if (HasFatalFailure()) return;
    dialogs = host->unansweredDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    ASSERT_TRUE(host->answer(dialogs[0].id, 0));
    ASSERT_TRUE(documentIs("Home.sketch", tessel::ReducedFileState::ok));
    ASSERT_TRUE(documentIs("About.sketch", tessel::ReducedFileState::ok));
    EXPECT_EQ(layerProperty(home, "L1", "text"), "Welcome");
    EXPECT_EQ(layerProperty(about, "L1", "text"), "About us");
    ASSERT_TRUE(fileManager.await(badgeIs(home, tesseloverlay::Badge::ok), fileManager.next));

    // The folder's menu offers the project's branches; picking one switches to it.
    host->createBranch(project, "feature");
    clients->flush();
    const auto background = tesseloverlay::menuRequestMessages(*URL::fileURL(ann->folder().string()), {},
                                                                tesseloverlay::FIMenuKind::contextualMenuForContainer, 43);
    ASSERT_EQ(background.size(), 1u);
    ASSERT_TRUE(fileManager.send(background[0]));
    answer = fileManager.await(menuAnswer(43));
    ASSERT_TRUE(answer);
    menu = menuOf(*answer);
    ASSERT_TRUE(menu);
    std::vector<std::string> branches;
    std::optional<MenuElement> feature;
    for (const auto& element : *menu)
        if (auto* simple = element.as<MenuElement::simple>(); simple && simple->title == "Branches")
            for (const auto& entry : simple->subItems)
                if (auto* branch = entry.as<MenuElement::branch>()) {
                    branches.push_back(branch->title);
                    if (branch->gitName == "feature") feature = entry;
                }
    EXPECT_EQ(branches, (std::vector<std::string>{"feature", "master (current)"}));
    ASSERT_TRUE(feature);
    pick(*feature);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(clients->hasPendingWork());
    EXPECT_TRUE(clients->runPendingWork());
    EXPECT_EQ(lines().back(), "Demo is on branch feature");
    // The documents of the branch are pushed with its name once their states are known.
    auto onFeature = fileManager.await([&](const Json& m) {
        auto item = badgeItem(m, home);
        return item && item->value("branchName", "") == "feature" && item->value("badge", "") == tesseloverlay::rawValue(tesseloverlay::Badge::ok);
    });
    ASSERT_TRUE(onFeature) << Json(fileManager.answers).dump();
    // The branch it is on already is only named.
    pick(*feature);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(clients->hasPendingWork());
    EXPECT_EQ(lines().back(), "Demo is on branch feature already");
}

}  // namespace client_service_tests
