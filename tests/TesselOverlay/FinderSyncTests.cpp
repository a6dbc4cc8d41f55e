// The file-manager extension's logic against a recording controller and the stand-in host over
// real sockets: the monitored folders and the stored projects folder, the time-out, badges, menus,
// their failures, and the sender queue.
#include <tesseloverlay/FinderSync.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <ipchost/StandInHost.h>

#include <gtest/gtest.h>

#include "IpcTestSupport.h"

namespace finder_sync_tests {

using namespace tesseloverlay;
using namespace ipc_test_support;
using ipchost::StandInHost;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The result is dereferenced without a check, so the path must be one that fileURL accepts.
URL url(const std::string& path) { return *URL::fileURL(path); }

// Plays the file manager: it answers the extension's questions from fields a test sets beforehand
// and keeps the extension's calls in order. It judges nothing itself, so a repeated or needless
// call shows up in the records.
struct RecordingController : FinderSyncController {
    std::set<URL> folders;
    // The history of the sets handed over, next to the latest one in `folders`. Only the history
    // tells an unchanged set handed over again from no call at all.
    std::vector<std::set<URL>> folderSets;
    struct Image {
        std::string path, label, identifier;
    };
    std::vector<Image> images;
    std::vector<std::pair<std::string, URL>> identifiers;
    // Empty until a test fills it; together with `selected` it becomes the url and selectedItems
    // of a menu request.
    std::optional<URL> targeted;
    std::vector<URL> selected;
    std::vector<URL> dropped;
    int silences = 0;

    std::set<URL> directoryURLs() const override { return folders; }
    void setDirectoryURLs(const std::set<URL>& urls) override {
        folders = urls;
        folderSets.push_back(urls);
    }
    void setBadgeImage(const std::string& path, const std::string& label, const std::string& identifier) override {
        images.push_back({path, label, identifier});
    }
    void setBadgeIdentifier(const std::string& identifier, const URL& u) override { identifiers.emplace_back(identifier, u); }
    std::optional<URL> targetedURL() const override { return targeted; }
    std::vector<URL> selectedItemURLs() const override { return selected; }
    void badgeRequestDropped(const URL& u) override { dropped.push_back(u); }
    void hostSilent() override { ++silences; }
};

// Gives a test a bundle and settings on disk, a main loop it pumps itself and a clock it moves
// itself. A test writes its settings and creates its host as needed, then calls start(), and uses
// settle() before it checks what host messages have done.
class FinderSyncTest : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / uniquePortName("finder-sync");
    // Goes into Info.json as MachServer and into the StandInHost constructor; the extension and
    // the host find each other by this one name.
    std::string port = uniquePortName("fs");
    std::shared_ptr<PumpedMainLoop> loop = std::make_shared<PumpedMainLoop>();
    // Heartbeats depend on this clock and move only when a test advances it. The menu wait does
    // not: tests that need a time-out pass a short menuWait and really wait.
    std::shared_ptr<ManualTimerSource> clock = std::make_shared<ManualTimerSource>();
    std::shared_ptr<RecordingController> controller = std::make_shared<RecordingController>();
    std::vector<URL> opened;
    // Declared before `extension`, as `opened` is, and so destroyed after it, since members go in
    // reverse order.
    CapturedLog log;
    std::shared_ptr<FinderSync> extension;
    std::string projects = (root / "Projects").string();

    void SetUp() override {
        fs::create_directories(root / "bundle" / "Resources");
        fs::create_directories(root / "config");
        writeBundle(true);
    }
    // The extension is stopped before its bundle and settings folders are removed. The check for
    // null is needed because some tests never call start(), and the error_code form keeps a failed
    // removal from throwing.
    void TearDown() override {
        if (extension) extension->stop();
        extension.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Can be called again to change the bundle between two starts; false also deletes a launch
    // document that an earlier call left. The new content counts from the next start(), which
    // loads the bundle afresh.
    void writeBundle(bool launchDocument) {
        std::ofstream(root / "bundle" / "Info.json")
            << Json{{"CFBundleIdentifier", "org.tessel.test.overlay"}, {"CFBundleDisplayName", "Tessel"},
                    {"CFBundleShortVersionString", "3.1"}, {"CFBundleVersion", "310"}, {"MachServer", port}}
                   .dump();
        // Each temporary stream closes at the end of its statement, so the files are complete
        // before a start() reads the bundle. Images exist for ok, modified and the button only,
        // which lets a test ask for one that is absent.
        for (const char* name : {"ok.svg", "modified.svg", "button.svg"}) std::ofstream(root / "bundle" / "Resources" / name) << "<svg/>";
        if (launchDocument) std::ofstream(root / "bundle" / "Resources" / "tesselfile.ghostsketch") << "{}";
        else fs::remove(root / "bundle" / "Resources" / "tesselfile.ghostsketch");
    }
    // The settings file's folder, given to the extension.
    std::string settingsFolder() const { return (root / "config" / "tessel").string(); }
    // Writes the value as it is, valid or not, and replaces the whole file. The file is named
    // after the bundle identifier in Info.json; if the two differed, the extension would find
    // nothing stored.
    void storeProjects(const std::string& value) {
        fs::create_directories(root / "config" / "tessel");
        std::ofstream(root / "config" / "tessel" / "org.tessel.test.overlay.json") << Json{{"findersync.projectsUrl", value}}.dump();
    }
    // Takes the controller, bundle and settings as they are at the time of the call, so a test
    // changes them first. The bundle is dereferenced unchecked and must load. The new extension is
    // only returned: the caller keeps it in `extension` for TearDown to stop.
    std::shared_ptr<FinderSync> start(double menuWait = 3.0, std::size_t queueLimit = 4096) {
        FinderSync::Options o;
        o.controller = controller;
        o.bundle = *ExtensionBundle::load((root / "bundle").string());
        o.mainLoop = loop;
        o.timerSource = clock;
        o.openURL = [this](const URL& u) { opened.push_back(u); };
        o.menuWait = menuWait;
        o.sendQueueLimit = queueLimit;
        o.settingsFolder = settingsFolder();
        return FinderSync::make(std::move(o));
    }
    // The 20 seconds are only an upper limit for a condition that never comes true. Callers must
    // check the result, as false means that it did not.
    bool pumpUntil(const std::function<bool()>& done) { return loop->runUntil(done, 20s); }
    // The heartbeat's first timer is set once the hello went out on the sender thread.
    void awaitHeartbeatTimer() {
        // A fatal assertion in a helper leaves only the helper. The test is marked as failed but
        // goes on with its next line.
        ASSERT_TRUE(pumpUntil([&] { return clock->pending() > 0; }));
    }
    // A host message sent before this call is handled once it returns.
    void settle(StandInHost& host) {
        host.ping();
        auto pongs = host.messagesOf("pong").size();
        ASSERT_TRUE(pumpUntil([&] { return host.messagesOf("pong").size() > pongs; }));
        // The pong leaves on the extension's receiving thread, so it proves that earlier messages
        // were received, not that their main-loop work has run. This drain runs that work.
        loop->drain();
    }
};

// --- monitored folders -----------------------------------------------------------------------------

TEST_F(FinderSyncTest, StartSetsTheStoredProjectsFolderOrNothing) {
    // `stored` without a value means no settings file at all, which differs from a file with a
    // useless value. Both must leave the folders empty.
    struct Case {
        std::optional<std::string> stored;
        std::set<URL> expected;
    };
    // The third case needs its dots resolved: Projects/sub/.. has to compare equal to Projects.
    // The last two are a URL that is not a file and text that is no URL; both count as nothing
    // stored.
    const std::vector<Case> cases{
        {std::nullopt, {}},
        {url(projects).absoluteString(), {url(projects)}},
        {url(projects + "/sub/..").absoluteString(), {url(projects)}},
        {"https://example.com/Projects", {}},
        {"not a url", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(nothing)"));
        // Removes what an earlier case stored, so a case without a value finds no file wherever it
        // stands in the list.
        fs::remove_all(root / "config" / "tessel");
        if (c.stored) storeProjects(*c.stored);
        // A new controller for each case makes its folderSets count the calls of this start alone.
        controller = std::make_shared<RecordingController>();
        extension = start();
        // Checked without pumping the loop and without a host: the stored folder is handed over
        // before start() returns.
        EXPECT_EQ(controller->folders, c.expected);
        // A fresh start never hands the controller an unchanged set.
        EXPECT_EQ(controller->folderSets.size(), c.expected.empty() ? 0u : 1u);
        extension->stop();
    }
}

TEST_F(FinderSyncTest, SyncFolderKeepsAbsoluteFileUrlsWithDotsResolved) {
    storeProjects(url(projects).absoluteString());
    StandInHost host(port);
    extension = start();
    ASSERT_TRUE(host.waitForKind("hello"));
    // Five URLs go in and two folders come out: /work/a appears twice, /work/b/./c/.. resolves to
    // /work/b, and the web URL and the file URL on another host are dropped. The stored projects
    // folder then makes three.
    host.send(Json{{"syncFolder",
                    {{"urls",
                      {url("/work/a").absoluteString(), url("/work/a").absoluteString(), url("/work/b/./c/..").absoluteString(),
                       "https://example.com/web", "file://otherhost/x"}}}}});
    settle(host);
    EXPECT_EQ(controller->folders, (std::set<URL>{url("/work/a"), url("/work/b"), url(projects)}));
    EXPECT_EQ(log.countContaining("Setting sync folders to"), 1u);

    // The same list again changes nothing the file manager shows.
    auto sets = controller->folderSets.size();
    // Same folders in another order and without the duplicate. The comparison is between sets, so
    // neither difference counts as a change.
    host.send(Json{{"syncFolder", {{"urls", {url("/work/b").absoluteString(), url("/work/a").absoluteString()}}}}});
    settle(host);
    EXPECT_EQ(controller->folderSets.size(), sets);
}

TEST_F(FinderSyncTest, ProjectsFolderIsStoredEmptiesFirstAndOutlivesTheProcess) {
    StandInHost host(port);
    extension = start();
    ASSERT_TRUE(host.waitForKind("hello"));
    host.send(Json{{"syncFolder", {{"urls", {url("/work/a").absoluteString()}}}}});
    settle(host);
    // Forgets the calls made so far, so that the next check sees exactly those caused by the
    // projects folder.
    controller->folderSets.clear();

    host.send(Json{{"projectsFolder", {{"url", url(projects).absoluteString()}}}});
    settle(host);
    // Two calls for one change: first the empty set, then the complete new one. The order is part
    // of the check, and /work/a from the earlier syncFolder must still be in the second set.
    ASSERT_EQ(controller->folderSets, (std::vector<std::set<URL>>{{}, {url("/work/a"), url(projects)}}));
    EXPECT_EQ(extension->projectsUrl(), url(projects));

    // Not a file URL: dropped, as the folders to watch are.
    controller->folderSets.clear();
    host.send(Json{{"projectsFolder", {{"url", "https://example.com/p"}}}});
    settle(host);
    EXPECT_TRUE(controller->folderSets.empty());
    EXPECT_EQ(extension->projectsUrl(), url(projects));

    extension->stop();
    controller = std::make_shared<RecordingController>();
    extension = start();
    // The new extension has only the settings file to go by. The projects folder comes back from
    // there, while /work/a is absent because the host has not sent its list again.
    EXPECT_EQ(controller->folders, std::set<URL>{url(projects)});
}

TEST_F(FinderSyncTest, TimeOutShrinksToTheProjectsFolderAndSyncFolderRestores) {
    storeProjects(url(projects).absoluteString());
    StandInHost host(port);
    extension = start();
    ASSERT_TRUE(host.waitForKind("hello"));
    host.send(Json{{"syncFolder", {{"urls", {url("/work/a").absoluteString()}}}}});
    settle(host);
    ASSERT_EQ(controller->folders, (std::set<URL>{url("/work/a"), url(projects)}));

    // The host stays connected but leaves control messages unanswered. settle() still works,
    // because there the host asks and the extension gives the pong.
    host.setAnswerControl(false);
    host.suicide();  // never ends the extension
    settle(host);
    // Without this wait the clock could be advanced before the first timer exists, and the step
    // would be lost.
    awaitHeartbeatTimer();
    // Six silent heartbeats in a row make the first time-out; later ones repeat it.
    clock->advance(5.0);
    // With the step of 5.0 before it this makes eight steps, more than the six that a first
    // time-out takes, so that a repeated one follows and `silences` reaches 2.
    for (int i = 0; i < 7; ++i) clock->advance(2.0);
    ASSERT_TRUE(pumpUntil([&] { return controller->silences >= 2; }));
    EXPECT_EQ(controller->folders, std::set<URL>{url(projects)});
    // Repeated time-outs hand the controller nothing new.
    EXPECT_EQ(std::count(controller->folderSets.begin(), controller->folderSets.end(), std::set<URL>{url(projects)}), 2);

    host.setAnswerControl(true);
    // The time-out dropped /work/a, and the host's next syncFolder brings it back.
    host.send(Json{{"syncFolder", {{"urls", {url("/work/a").absoluteString()}}}}});
    settle(host);
    EXPECT_EQ(controller->folders, (std::set<URL>{url("/work/a"), url(projects)}));
}

TEST_F(FinderSyncTest, EveryMessageCarriesTheHostAndItsIdentity) {
    StandInHost host(port);
    // An empty list is still an answer, so the menu call below returns without waiting out its
    // limit.
    host.on("menuForKind", [](const Json&) { return std::vector<StandInHost::Reply>{{Json{{"menuElements", {{"elements", Json::array()}}}}, 0}}; });
    extension = start();
    ASSERT_TRUE(host.waitForKind("hello"));
    extension->requestBadgeIdentifier(url("/p/a.sketch"));
    extension->menuForMenuKind(FIMenuKind::toolbarItemMenu);
    awaitHeartbeatTimer();
    // The first heartbeat falls due at 5.0. With it the host has received a hello, a badge
    // request, a menu request and a heartbeat, all checked by the loop below.
    clock->advance(5.0);
    ASSERT_EQ(host.waitForCount("badge", 1), 1u);
    ASSERT_TRUE(host.waitForKind("heartbeat"));
    for (const auto& m : host.messages()) {
        SCOPED_TRACE(m.message.dump());
        // value() with a default turns a missing key into a failed comparison instead of an
        // exception, and the trace then shows the message concerned.
        EXPECT_EQ(m.message.value("host", -1), ::getpid());
        EXPECT_EQ(m.message.value("hostBundleId", ""), "com.apple.finder");
        EXPECT_EQ(m.message.value("bundleId", ""), "org.tessel.test.overlay");
        // Messages carry CFBundleVersion, 310, while the toolbar name below is built from the
        // display name and the short version, 3.1.
        EXPECT_EQ(m.message.value("version", ""), "310");
    }
    EXPECT_EQ(extension->toolbarItemName(), "Tessel v.3.1");
    EXPECT_EQ(extension->toolbarItemToolTip(), extension->toolbarItemName());
}

// --- badges ----------------------------------------------------------------------------------------

TEST_F(FinderSyncTest, OnlyDesignDocumentsAreAskedFor) {
    StandInHost host(port);
    extension = start();
    ASSERT_TRUE(host.waitForKind("hello"));
    // Only the last extension counts, and its case matters: .Sketch and .sketch.zip are refused,
    // and so is a file named sketch without a dot.
    const std::vector<std::pair<std::string, bool>> items{
        {"/p/a.sketch", true},        {"/p/b.ghostsketch", true}, {"/p/c.Sketch", false}, {"/p/d.SKETCH", false},
        {"/p/e.sketch.zip", false},   {"/p/f.txt", false},        {"/p/folder", false},   {"/p/sketch", false},
    };
    std::vector<URL> asked;
    for (const auto& [path, design] : items) {
        SCOPED_TRACE(path);
        // The return value says whether the host is asked. For other items the empty identifier is
        // set during the call itself, which is why the next check needs no pumping.
        EXPECT_EQ(extension->requestBadgeIdentifier(url(path)), design);
        if (design) asked.push_back(url(path));
        else EXPECT_EQ(controller->identifiers.back(), (std::pair<std::string, URL>{"", url(path)}));
    }
    // Six of the eight items are set at once. The two design documents get nothing yet, as their
    // badge has to come from the host.
    EXPECT_EQ(controller->identifiers.size(), items.size() - asked.size());
    ASSERT_EQ(host.waitForCount("badge", asked.size()), asked.size());
    std::vector<URL> sent;
    for (const auto& m : host.messagesOf("badge")) sent.push_back(*URL::make(m.message["badge"]["url"].get<std::string>()));
    // Compares the order too: requests reach the host in the order in which they were made.
    EXPECT_EQ(sent, asked);
    EXPECT_EQ(log.countContaining("requestBadgeIdentifier for file:///p/"), items.size());
}

TEST_F(FinderSyncTest, BadgeAnswersRegisterEachBadgeOnce) {
    StandInHost host(port);
    extension = start();
    ASSERT_TRUE(host.waitForKind("hello"));
    // Pushed without a request, as the host may.
    host.sendBadges({BadgeItem{url("/p/a.sketch"), Badge::ok, "main", "P"}, BadgeItem{url("/p/b.sketch"), Badge::ok, {}, {}},
                     BadgeItem{url("/p/c.sketch"), std::nullopt, {}, {}}});
    settle(host);
    ASSERT_EQ(controller->images.size(), 1u);
    EXPECT_EQ(controller->images[0].identifier, "ok");
    EXPECT_EQ(controller->images[0].label, std::string(label(Badge::ok)));
    EXPECT_EQ(controller->images[0].path, (root / "bundle" / "Resources" / "ok.svg").string());
    EXPECT_EQ(controller->identifiers, (std::vector<std::pair<std::string, URL>>{
                                           {"ok", url("/p/a.sketch")}, {"ok", url("/p/b.sketch")}, {"", url("/p/c.sketch")}}));

    // Only `modified` is new here. The image count goes from 1 to 2 although `ok` is used again.
    host.sendBadges({BadgeItem{url("/p/a.sketch"), Badge::modified, {}, {}}, BadgeItem{url("/p/b.sketch"), Badge::ok, {}, {}}});
    settle(host);
    EXPECT_EQ(controller->images.size(), 2u);
    EXPECT_EQ(extension->registeredBadgeIdentifiers(), (std::set<std::string>{"ok", "modified"}));
}

TEST_F(FinderSyncTest, EveryBadgeRequestIsSentOrReportedDropped) {
    StandInHost host(port);
    // Room for 4 queued messages against 300 requests made in a tight loop, so that the sender is
    // likely to fall behind. How many are dropped depends on timing, so the test checks only the
    // total.
    extension = start(3.0, 4);
    ASSERT_TRUE(host.waitForKind("hello"));
    constexpr int count = 300;
    for (int i = 0; i < count; ++i) extension->requestBadgeIdentifier(url("/p/" + std::to_string(i) + ".sketch"));
    // The queue is bounded and never blocks the caller: what it cannot keep is reported at once.
    ASSERT_TRUE(pumpUntil([&] {
        // An empty queue alone is not enough, as a message may still be on its way. The wait ends
        // when sent and dropped requests add up to 300.
        return extension->queuedSends() == 0 && host.messagesOf("badge").size() + controller->dropped.size() == count;
    }));
    std::set<URL> seen(controller->dropped.begin(), controller->dropped.end());
    for (const auto& m : host.messagesOf("badge")) seen.insert(*URL::make(m.message["badge"]["url"].get<std::string>()));
    // The sum could also be right if one request was both sent and dropped while another was lost.
    // Counting distinct URLs rules that out: such a pair would leave 299.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(count));
}

TEST_F(FinderSyncTest, BadgeRequestsWithoutAHostAreReportedDropped) {
    extension = start();
    // True means that the item is one to ask about, not that the request reached a host. The
    // failure follows later, through badgeRequestDropped on the main loop.
    EXPECT_TRUE(extension->requestBadgeIdentifier(url("/p/a.sketch")));
    ASSERT_TRUE(pumpUntil([&] { return !controller->dropped.empty(); }));
    EXPECT_EQ(controller->dropped, std::vector<URL>{url("/p/a.sketch")});
}

// --- menus -----------------------------------------------------------------------------------------

TEST_F(FinderSyncTest, MenusShowTheAnswerAndPickingSendsTheElementUnchanged) {
    StandInHost host(port);
    MenuElement sync = MenuElement::sync{"Sync_now", "local-1"};
    // Covers both kinds of child: a title with nothing below it, which must be disabled and
    // without a submenu, and an entry that can be picked.
    MenuElement nested = MenuElement::simple{"More", {MenuElement::simple{"Empty", {}}, MenuElement::shareProject{"r-1"}}};
    MenuElement leaf = MenuElement::simple{"Just a title", {}};
    // The handler runs while menuForMenuKind blocks the test's thread, so it is on another thread,
    // and it reads `elements` by reference. A change to the answer needs this lock on both sides.
    std::mutex elementsMutex;
    Json elements = Json::array({toDict(sync), toDict(nested), toDict(leaf)});
    host.on("menuForKind", [&](const Json&) {
        std::lock_guard lock(elementsMutex);
        return std::vector<StandInHost::Reply>{{Json{{"menuElements", {{"elements", elements}}}}, 0}};
    });
    extension = start();
    ASSERT_TRUE(host.waitForKind("hello"));
    controller->targeted = url("/p");
    controller->selected = {url("/p/a.sketch"), url("/p/b.sketch")};

    for (auto kind : {FIMenuKind::contextualMenuForItems, FIMenuKind::contextualMenuForContainer, FIMenuKind::toolbarItemMenu}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Starts the host's record anew, so that the counts of requests and picks below belong to
        // this kind of menu alone.
        host.clear();
        auto answer = extension->menuForMenuKind(kind);
        ASSERT_FALSE(answer.failure);
        ASSERT_EQ(answer.menu.size(), 3u);
        EXPECT_EQ(answer.menu[0].title, "Sync_now");
        EXPECT_TRUE(answer.menu[0].enabled);
        ASSERT_TRUE(answer.menu[0].tag);
        EXPECT_TRUE(answer.menu[1].enabled);
        ASSERT_TRUE(answer.menu[1].submenu);
        ASSERT_EQ(answer.menu[1].submenu->size(), 2u);
        EXPECT_FALSE((*answer.menu[1].submenu)[0].enabled);
        EXPECT_FALSE((*answer.menu[1].submenu)[0].submenu);
        EXPECT_TRUE((*answer.menu[1].submenu)[1].tag);
        // A title without children is shown but does nothing: it is disabled and has no tag.
        // Callers must test for a tag before they use it.
        EXPECT_FALSE(answer.menu[2].enabled);
        EXPECT_FALSE(answer.menu[2].tag);

        auto request = host.messagesOf("menuForKind");
        ASSERT_EQ(request.size(), 1u);
        const Json& body = request[0].message["menuForKind"];
        EXPECT_EQ(body["menuKind"], static_cast<int>(kind));
        EXPECT_EQ(body["url"], url("/p").absoluteString());
        EXPECT_EQ(body["selectedItems"], Json::array({url("/p/a.sketch").absoluteString(), url("/p/b.sketch").absoluteString()}));
        EXPECT_TRUE(request[0].message["menuRequestId"].is_number_integer());

        // One pick, one request carrying the element as it came.
        extension->itemSelectAction(*answer.menu[0].tag);
        // Waiting for the first pick before making the second fixes which action is which in the
        // list read below.
        ASSERT_EQ(host.waitForCount("menuAction", 1), 1u);
        extension->itemSelectAction(*(*answer.menu[1].submenu)[1].tag);
        ASSERT_EQ(host.waitForCount("menuAction", 2), 2u);
        auto actions = host.messagesOf("menuAction");
        EXPECT_EQ(actions[0].message["menuAction"]["element"], toDict(sync));
        EXPECT_EQ(actions[1].message["menuAction"]["element"], toDict(MenuElement(MenuElement::shareProject{"r-1"})));
    }

    // A tag of an earlier refresh does nothing once a menu of a later one was built.
    loop->drain();
    auto first = extension->menuForMenuKind(FIMenuKind::contextualMenuForItems);
    // Draining the loop ends its current turn, so the next menu belongs to a new refresh and the
    // tags of `first` go stale.
    loop->drain();
    auto second = extension->menuForMenuKind(FIMenuKind::contextualMenuForItems);
    host.clear();
    extension->itemSelectAction(*first.menu[0].tag);
    extension->itemSelectAction(12345);
    // The one valid pick goes last. Messages leave in order, so once it has arrived, anything sent
    // for the stale or the unknown tag would be there too, and the count of 1 can be trusted.
    extension->itemSelectAction(*second.menu[0].tag);
    ASSERT_EQ(host.waitForCount("menuAction", 1), 1u);
    settle(host);
    EXPECT_EQ(host.messagesOf("menuAction").size(), 1u);

    // An empty answer is an empty menu.
    {
        std::lock_guard lock(elementsMutex);
        elements = Json::array();
    }
    auto empty = extension->menuForMenuKind(FIMenuKind::toolbarItemMenu);
    // An empty menu also occurs with some failures. Only the unset `failure` shows that the host
    // did answer.
    EXPECT_FALSE(empty.failure);
    EXPECT_TRUE(empty.menu.empty());
}

// The menus of one refresh (asked for in one turn of the main loop) keep working together; a later
// refresh replaces them, whether or not its requests were answered, so entries never pile up.
TEST_F(FinderSyncTest, EntriesLiveUntilTheNextRefresh) {
    // Held by pointer so that the test can end the host halfway through while the extension keeps
    // running.
    auto host = std::make_unique<StandInHost>(port);
    std::atomic<bool> answering{true};
    host->on("menuForKind", [&](const Json& m) {
        if (!answering) return std::vector<StandInHost::Reply>{};
        // The menu kind becomes part of the element's id, so a picked entry shows which menu it
        // came from.
        MenuElement entry = MenuElement::sync{"Sync", "local-" + std::to_string(m["menuForKind"]["menuKind"].get<int>())};
        return std::vector<StandInHost::Reply>{{Json{{"menuElements", {{"elements", {toDict(entry)}}}}}, 0}};
    });
    extension = start(0.3);
    ASSERT_TRUE(host->waitForKind("hello"));
    // The entries' messages leave on the extension's sending thread, the pong of `settle` on its
    // receiving one: the entries that work are waited for before the host is settled.
    const auto picks = [&](const std::vector<std::int64_t>& tags, std::size_t working) {
        host->clear();
        for (auto tag : tags) extension->itemSelectAction(tag);
        if (working > 0) host->waitForCount("menuAction", working);
        settle(*host);
        std::vector<std::string> ids;
        for (const auto& action : host->messagesOf("menuAction")) ids.push_back(action.message["menuAction"]["element"]["sync"]["localId"]);
        return ids;
    };

    std::vector<std::int64_t> refresh;
    // No drain between the three calls, so they count as one refresh and their tags must stay
    // valid side by side.
    for (auto kind : {FIMenuKind::contextualMenuForItems, FIMenuKind::contextualMenuForContainer, FIMenuKind::toolbarItemMenu}) {
        auto answer = extension->menuForMenuKind(kind);
        ASSERT_FALSE(answer.failure);
        refresh.push_back(*answer.menu[0].tag);
    }
    // The three kinds have the values 0, 1 and 3, which gives these ids in the order of the picks.
    EXPECT_EQ(picks(refresh, 3), (std::vector<std::string>{"local-0", "local-1", "local-3"}));

    // The host stops answering: the next refresh shows only the time-out item, and the entries of
    // the one before are gone with what the file manager showed.
    loop->drain();
    answering = false;
    auto silent = extension->menuForMenuKind(FIMenuKind::toolbarItemMenu);
    // The request went out but got no answer, hence timeout. Once the host is gone the same call
    // fails with notSent, and the menu offers to launch instead.
    ASSERT_EQ(silent.failure, MenuFailure::timeout);
    EXPECT_TRUE(picks(refresh, 0).empty());

    // The host is gone: each refresh offers the launch document, and only the latest entry opens it.
    host.reset();
    std::vector<std::int64_t> launches;
    for (int i = 0; i < 3; ++i) {
        // Makes each round a refresh of its own. Of the three tags collected, the first two are
        // stale by the time they are picked.
        loop->drain();
        auto launch = extension->menuForMenuKind(FIMenuKind::toolbarItemMenu);
        ASSERT_EQ(launch.failure, MenuFailure::notSent);
        ASSERT_EQ(launch.menu.size(), 1u);
        EXPECT_EQ(launch.menu[0].title, kLaunchItemTitle);
        launches.push_back(*launch.menu[0].tag);
    }
    for (auto tag : launches) extension->itemSelectAction(tag);
    // Read without pumping: picking the launch entry calls openURL directly, and a stale tag does
    // nothing.
    EXPECT_EQ(opened.size(), 1u);
}

// A host that runs and takes requests but does not answer them costs one wait: later menus are
// answered at once, as timed out, without a request, until the host is heard from again.
TEST_F(FinderSyncTest, AStalledHostIsWaitedForOnceUntilItAnswersAgain) {
    StandInHost host(port);
    // Any message from the host would end the stall, an answer to a control message included, so
    // those are switched off too.
    host.setAnswerControl(false);
    host.on("menuForKind", [](const Json&) { return std::vector<StandInHost::Reply>{}; });
    extension = start(0.5);
    ASSERT_TRUE(host.waitForKind("hello"));

    auto first = extension->menuForMenuKind(FIMenuKind::contextualMenuForItems);
    EXPECT_EQ(first.failure, MenuFailure::timeout);
    EXPECT_TRUE(first.menu.empty());
    EXPECT_EQ(host.waitForCount("menuForKind", 1), 1u);
    for (auto kind : {FIMenuKind::contextualMenuForItems, FIMenuKind::contextualMenuForContainer, FIMenuKind::toolbarItemMenu}) {
        // Begins a new refresh each time, which shows that a refresh alone does not end the stall.
        loop->drain();
        auto again = extension->menuForMenuKind(kind);
        EXPECT_EQ(again.failure, MenuFailure::timeout);
        // The failure is the same for the three kinds, but only the toolbar menu has an item to
        // explain it; the other two stay empty.
        if (kind == FIMenuKind::toolbarItemMenu) {
            ASSERT_EQ(again.menu.size(), 1u);
            EXPECT_EQ(again.menu[0].title, kTimeoutItemTitle);
        }
    }
    // A badge request queued after them goes out after any of theirs: none went out.
    extension->requestBadgeIdentifier(url("/p/a.sketch"));
    ASSERT_EQ(host.waitForCount("badge", 1), 1u);
    EXPECT_EQ(host.messagesOf("menuForKind").size(), 1u);
    EXPECT_EQ(log.countContaining("menus do not wait for it"), 1u);

    // Any message of the host ends it, even one the main loop has not handled yet.
    host.on("menuForKind", [](const Json&) {
        return std::vector<StandInHost::Reply>{{Json{{"menuElements", {{"elements", {toDict(MenuElement(MenuElement::newProject{}))}}}}}, 0}};
    });
    ASSERT_TRUE(host.ping());
    auto answered = extension->menuForMenuKind(FIMenuKind::toolbarItemMenu);
    ASSERT_FALSE(answered.failure);
    EXPECT_EQ(answered.menu.size(), 1u);
    // One request is the first, which timed out, and one is this last. The three menus between
    // them added none.
    EXPECT_EQ(host.messagesOf("menuForKind").size(), 2u);
}

// A selection too large for one packet goes in parts that the host joins (the stand-in answers the
// last one); beyond the parts allowed, nothing is sent and the menu says why.
TEST_F(FinderSyncTest, ALargeSelectionGoesInPartsOrIsRefusedClearly) {
    StandInHost host(port);
    host.on("menuForKind", [](const Json& message) {
        auto part = message.find(std::string(kSelectionPartKey));
        // Stays silent until the last part: with a count of 3, indexes 0 and 1 get no reply and
        // index 2 does. A message without the part key is complete and is answered at once.
        if (part != message.end() && (*part)["index"].get<std::size_t>() + 1 < (*part)["count"].get<std::size_t>()) {
            return std::vector<StandInHost::Reply>{};
        }
        return std::vector<StandInHost::Reply>{{Json{{"menuElements", {{"elements", {toDict(MenuElement(MenuElement::newProject{}))}}}}}, 0}};
    });
    extension = start();
    ASSERT_TRUE(host.waitForKind("hello"));
    const auto selection = [](std::size_t count) {
        std::vector<URL> urls;
        for (std::size_t i = 0; i < count; ++i)
            urls.push_back(url("/home/designer/Projects/A project with a long name/Screens/Screen number " + std::to_string(i) + ".sketch"));
        return urls;
    };
    controller->targeted = url("/home/designer/Projects");
    // Enough items for at least two packets, yet within the number of parts allowed; the 100000
    // used further down go beyond it.
    controller->selected = selection(5000);

    auto answer = extension->menuForMenuKind(FIMenuKind::contextualMenuForItems);
    ASSERT_FALSE(answer.failure);
    ASSERT_EQ(answer.menu.size(), 1u);
    EXPECT_TRUE(answer.menu[0].enabled);
    auto parts = host.messagesOf("menuForKind");
    ASSERT_GE(parts.size(), 2u);
    Json joined = Json::array();
    // Each part repeats the request id, the url and the menu kind, and only selectedItems is
    // divided. Indexes start at 0 and follow the order of arrival, and `count` is the same in all
    // parts.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Json& message = parts[i].message;
        // The limit applies to the whole written message, keys and part numbers included, not just
        // to the list of items.
        EXPECT_LE(writeJson(message).size(), maxPacketSize);
        EXPECT_EQ(message[std::string(kSelectionPartKey)], (Json{{"index", i}, {"count", parts.size()}}));
        EXPECT_EQ(message["menuRequestId"], parts[0].message["menuRequestId"]);
        EXPECT_EQ(message["menuForKind"]["url"], controller->targeted->absoluteString());
        EXPECT_EQ(message["menuForKind"]["menuKind"], 0);
        for (const auto& item : message["menuForKind"]["selectedItems"]) joined.push_back(item);
    }
    Json expected = Json::array();
    for (const auto& u : controller->selected) expected.push_back(u.absoluteString());
    // Equal lists mean that no item was lost, doubled or moved where one part ends and the next
    // begins.
    EXPECT_EQ(joined, expected);

    // A small selection is one message, without the part key.
    host.clear();
    controller->selected = selection(2);
    ASSERT_FALSE(extension->menuForMenuKind(FIMenuKind::contextualMenuForItems).failure);
    ASSERT_EQ(host.messagesOf("menuForKind").size(), 1u);
    EXPECT_FALSE(host.messagesOf("menuForKind")[0].message.contains(std::string(kSelectionPartKey)));

    host.clear();
    controller->selected = selection(100000);
    // This failure shows its disabled item in the context menu too, unlike a time-out, which
    // leaves that menu empty.
    for (auto kind : {FIMenuKind::contextualMenuForItems, FIMenuKind::toolbarItemMenu}) {
        auto refused = extension->menuForMenuKind(kind);
        EXPECT_EQ(refused.failure, MenuFailure::selectionTooLarge);
        ASSERT_EQ(refused.menu.size(), 1u);
        EXPECT_EQ(refused.menu[0].title, kSelectionTooLargeItemTitle);
        EXPECT_FALSE(refused.menu[0].enabled);
    }
    settle(host);
    // The refusal comes before anything is sent, so the host never sees the first parts of a
    // request that cannot be completed.
    EXPECT_TRUE(host.messagesOf("menuForKind").empty());
}

TEST_F(FinderSyncTest, ALateAnswerIsNeverShownForTheNextRequest) {
    StandInHost host(port);
    std::atomic<int> asked{0};
    MenuElement late = MenuElement::discardChanges{{url("/p/not-picked.sketch")}, true};
    MenuElement current = MenuElement::sync{"Sync", "local-2"};
    host.on("menuForKind", [&](const Json&) {
        // The first answer arrives while the second request waits; the second comes after it.
        double delay = asked++ == 0 ? 1.3 : 0.6;
        // The line above has already counted this request, so 1 stands for the first one here.
        MenuElement element = asked == 1 ? late : current;
        return std::vector<StandInHost::Reply>{{Json{{"menuElements", {{"elements", {toDict(element)}}}}}, delay}};
    });
    extension = start(1.0);
    ASSERT_TRUE(host.waitForKind("hello"));

    auto first = extension->menuForMenuKind(FIMenuKind::toolbarItemMenu);
    EXPECT_EQ(first.failure, MenuFailure::timeout);
    ASSERT_EQ(first.menu.size(), 1u);
    EXPECT_EQ(first.menu[0].title, kTimeoutItemTitle);
    EXPECT_FALSE(first.menu[0].enabled);

    // The late answer is the host heard from again: the next request is sent and waited for.
    ASSERT_TRUE(pumpUntil([&] { return log.countContaining("Handling menuItems") == 1; }));
    auto second = extension->menuForMenuKind(FIMenuKind::toolbarItemMenu);
    EXPECT_EQ(host.messagesOf("menuForKind").size(), 2u);
    // Either the fresh answer in time, or none: never the late one.
    if (!second.failure) {
        ASSERT_EQ(second.menu.size(), 1u);
        EXPECT_EQ(second.menu[0].title, "Sync");
    } else {
        EXPECT_EQ(second.menu[0].title, kTimeoutItemTitle);
    }
    EXPECT_GE(log.countContaining("Handling menuItems"), 1u);
}

TEST_F(FinderSyncTest, AnAnswerWithoutARequestIdIsTaken) {
    StandInHost host(port);
    // The automatic handler gives nothing, so the only answer is the one sent by hand below, which
    // has no menuRequestId.
    host.on("menuForKind", [](const Json&) { return std::vector<StandInHost::Reply>{}; });
    extension = start();
    ASSERT_TRUE(host.waitForKind("hello"));
    // Has to be a second thread: menuForMenuKind blocks this one until the answer arrives.
    std::thread peer([&] {
        if (host.waitForKind("menuForKind"))
            host.send(Json{{"menuElements", {{"elements", {toDict(MenuElement(MenuElement::newProject{}))}}}}});
    });
    auto answer = extension->menuForMenuKind(FIMenuKind::contextualMenuForContainer);
    // Joined before the first fatal assertion. If that returned with the thread still joinable,
    // its destructor would end the whole test program.
    peer.join();
    ASSERT_FALSE(answer.failure);
    ASSERT_EQ(answer.menu.size(), 1u);
    EXPECT_TRUE(answer.menu[0].enabled);
}

TEST_F(FinderSyncTest, FailureMenus) {
    struct Case {
        const char* name;
        bool hostRunning;
        bool launchDocument;
        FIMenuKind kind;
        std::optional<std::string> title;  // none: an empty menu
        bool enabled;
    };
    // The toolbar menu gets one item in each of its three cases, the two context kinds get none.
    // Only the launch item is enabled, and it needs the launch document in the bundle.
    const std::vector<Case> cases{
        {"silent host, toolbar", true, true, FIMenuKind::toolbarItemMenu, std::string(kTimeoutItemTitle), false},
        {"silent host, context", true, true, FIMenuKind::contextualMenuForItems, std::nullopt, false},
        {"no host, toolbar", false, true, FIMenuKind::toolbarItemMenu, std::string(kLaunchItemTitle), true},
        {"no host, no launch document", false, false, FIMenuKind::toolbarItemMenu, std::string(kLaunchPleaseItemTitle), false},
        {"no host, background", false, true, FIMenuKind::contextualMenuForContainer, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before start(), which loads the bundle for this case.
        writeBundle(c.launchDocument);
        // Lives for one round of the loop, so the port is free again before the next case, which
        // may need it without a host.
        std::unique_ptr<StandInHost> host;
        if (c.hostRunning) {
            host = std::make_unique<StandInHost>(port);
            host->on("menuForKind", [](const Json&) { return std::vector<StandInHost::Reply>{}; });
        }
        opened.clear();
        extension = start(0.3);
        if (host) {
            ASSERT_TRUE(host->waitForKind("hello"));
        }
        auto answer = extension->menuForMenuKind(c.kind);
        ASSERT_TRUE(answer.failure);
        if (!c.title) {
            EXPECT_TRUE(answer.menu.empty());
        } else {
            ASSERT_EQ(answer.menu.size(), 1u);
            EXPECT_EQ(answer.menu[0].title, *c.title);
            EXPECT_EQ(answer.menu[0].enabled, c.enabled);
            if (c.enabled) {
                // The picked item opens the document's full path inside the bundle, and does so
                // during the call, without pumping.
                extension->itemSelectAction(*answer.menu[0].tag);
                EXPECT_EQ(opened, std::vector<URL>{url((root / "bundle" / "Resources" / "tesselfile.ghostsketch").string())});
            }
        }
        if (!c.launchDocument) {
            // The log runs on through all the cases. One line in total is right because only one
            // case lacks the document.
            EXPECT_EQ(log.countContaining("tesselfile.ghostsketch not found at"), 1u);
        }
        extension->stop();
    }
}

TEST_F(FinderSyncTest, HostileMessagesAreDropped) {
    StandInHost host(port);
    extension = start();
    ASSERT_TRUE(host.waitForKind("hello"));
    Json deep = Json{{"simple", {{"title", "x"}, {"subItems", Json::array()}}}};
    // Each round wraps the element in another one, so the list ends up 201 levels deep. Each level
    // is valid by itself; the depth is what has to be refused.
    for (int i = 0; i < 200; ++i) deep = Json{{"simple", {{"title", "x"}, {"subItems", {deep}}}}};
    // Mixes wrong types, nesting that is too deep, a relative URL, kinds that must change nothing
    // here, and one message with two kinds at once.
    const std::vector<Json> messages{
        Json{{"syncFolder", {{"urls", "not a list"}}}},
        Json{{"syncFolder", {{"urls", {1, 2}}}}},
        Json{{"badgeResponse", {{"badges", {{{"url", 7}}}}}}},
        Json{{"menuElements", {{"elements", {deep}}}}},
        Json{{"projectsFolder", {{"url", "relative/path"}}}},
        Json{{"closeDocument", {{"url", url("/p/a.sketch").absoluteString()}}}},
        Json{{"userLogin", {{"loggedIn", true}}}},
        Json{{"syncFolder", {{"urls", Json::array()}}}, {"badge", {{"url", "file:///x"}}}},
    };
    for (const auto& m : messages) host.send(m);
    // The pong also shows that the extension is still connected and answering after all of these
    // messages.
    settle(host);
    EXPECT_TRUE(controller->folders.empty());
    EXPECT_TRUE(controller->identifiers.empty());
    EXPECT_FALSE(extension->projectsUrl());
    // Dropped means without a reply: the host must not get an error back for any of them.
    for (const auto& m : host.messages()) EXPECT_FALSE(m.message.contains("error")) << m.message.dump();
}

// --- the bundle and the settings file -------------------------------------------------------------

TEST_F(FinderSyncTest, SettingsKeepOtherKeysAndSurviveBadFiles) {
    UserDefaults defaults("org.tessel.test.overlay", settingsFolder());
    auto file = root / "config" / "tessel" / "org.tessel.test.overlay.json";
    EXPECT_EQ(defaults.path(), file.string());
    // Without a folder, the one the environment names.
    EXPECT_EQ(UserDefaults::folderFor("/c", "/h"), "/c/tessel");
    // A relative config folder is ignored just like an unset one, and the home folder's .config is
    // used instead.
    EXPECT_EQ(UserDefaults::folderFor("c", "/h"), "/h/.config/tessel");
    EXPECT_EQ(UserDefaults::folderFor(nullptr, "/h"), "/h/.config/tessel");
    EXPECT_FALSE(defaults.value("findersync.projectsUrl"));

    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"({"other": [1, 2], "findersync.projectsUrl": "file:///old"})";
    // Only the one key changes. The rest of the file is read and written back, so `other` must
    // survive.
    ASSERT_TRUE(defaults.set("findersync.projectsUrl", "file:///new"));
    EXPECT_EQ(Json::parse(std::ifstream(file)), (Json{{"other", {1, 2}}, {"findersync.projectsUrl", "file:///new"}}));
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    // Text that is not JSON, JSON that is a list instead of an object, and 2 MiB of spaces. Each
    // reads as no value, and the next set() replaces the file instead of failing.
    for (const std::string& bad : {std::string("not json"), std::string("[1]"), std::string(2 << 20, ' ')}) {
        std::ofstream(file, std::ios::trunc) << bad;
        EXPECT_FALSE(defaults.value("findersync.projectsUrl"));
        ASSERT_TRUE(defaults.set("findersync.projectsUrl", "file:///again"));
        EXPECT_EQ(defaults.value("findersync.projectsUrl"), Json("file:///again"));
    }
    // An identifier never names a file outside the folder.
    EXPECT_FALSE(UserDefaults("../escape", settingsFolder()).set("k", 1));
    EXPECT_FALSE(fs::exists(root / "config" / "escape.json"));
}

TEST_F(FinderSyncTest, ABundleNeedsEveryKey) {
    for (const char* key : {"MachServer", "CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion", "CFBundleDisplayName"}) {
        SCOPED_TRACE(key);
        Json info{{"CFBundleIdentifier", "a"}, {"CFBundleDisplayName", "b"}, {"CFBundleShortVersionString", "c"},
                  {"CFBundleVersion", "d"}, {"MachServer", "e"}};
        // Takes one key out of a complete set, so the refusal can only be due to that key, and the
        // reason given must name it.
        info.erase(key);
        std::ofstream(root / "bundle" / "Info.json", std::ios::trunc) << info.dump();
        std::string why;
        EXPECT_FALSE(ExtensionBundle::load((root / "bundle").string(), &why));
        EXPECT_NE(why.find(key), std::string::npos);
    }
    writeBundle(true);
    auto bundle = ExtensionBundle::load((root / "bundle").string());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->image("ok"), (root / "bundle" / "Resources" / "ok.svg").string());
    // No conflict.svg was written to Resources, so there is no path to give.
    EXPECT_FALSE(bundle->image("conflict"));
    // Info.json does exist one level above Resources, so the empty result comes from the name
    // leading out of the folder and not from a file that is not there.
    EXPECT_FALSE(bundle->resource("../Info.json"));
}

}  // namespace finder_sync_tests
