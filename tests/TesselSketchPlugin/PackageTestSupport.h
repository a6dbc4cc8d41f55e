#pragma once
// The plug-in as the editor loads it: a fresh copy of the built package per test (a copy is a
// library of its own, so each test has its own controller, hooks and client), its port pointed at a
// stand-in host of the test's own, loaded into a stand-in editor.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <editorhost/StandInEditor.h>
#include <ipchost/StandInHost.h>
#include <tesseloverlay/RequestCommands.h>
#include <tesselsketchplugin/PluginBundle.h>
#include <tesselsketchplugin/Views.h>

#include "CheckedCopy.h"

namespace package_test_support {

using namespace tesselsketchplugin;
using editorhost::LoadedPlugin;
using editorhost::StandInDocument;
using editorhost::StandInEditor;
using tesseloverlay::BadgeItem;
using tesseloverlay::Json;
using tesseloverlay::RequestCommands;
using tesseloverlay::URL;

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        name = "plugin-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        folder = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(folder);
        package = folder / "Tessel.package";
        // The package the test program itself links is the built one.
        const std::string copied = testsupport::copyTreeChecked(PluginBundle::packageFolder(), package);
        ASSERT_TRUE(copied.empty()) << copied;
        setInfo("MachServer", name);
        if (HasFatalFailure()) return;
        host = std::make_unique<ipchost::StandInHost>(name);
        editor = StandInEditor::make();
        logo = folder / "Logo.sketch";
        icons = folder / "Icons.sketch";
        std::ofstream(logo) << "logo";
        std::ofstream(icons) << "icons";
    }
    void TearDown() override {
        host.reset();
        std::error_code ec;
        // The loaded library stays mapped; only its file goes.
        std::filesystem::remove_all(folder, ec);
    }

    void setInfo(const std::string& key, const std::string& value) {
        auto info = Json::parse(readFile(package / "Info.json"));
        info[key] = value;
        const std::string written = testsupport::writeChecked(package / "Info.json", info.dump(2));
        ASSERT_TRUE(written.empty()) << written;
    }

    // Loads the package and waits for the client's hello.
    std::shared_ptr<LoadedPlugin> load() {
        std::string error;
        auto plugin = editor->loadPlugin(package, &error);
        EXPECT_TRUE(plugin) << error;
        EXPECT_TRUE(host->waitForKind("hello"));
        pump();
        return plugin;
    }

    void pump() { editor->queue().pump(); }
    bool runUntil(const std::function<bool()>& done) { return editor->queue().runUntil(done); }

    static URL urlOf(const std::filesystem::path& path) { return *URL::fileURL(path.string()); }

    // The host's message reaches the plug-in, which has acted on it once `done` holds.
    bool deliver(const RequestCommands& command, const std::function<bool()>& done) {
        if (!host->send(tesseloverlay::toDict(command))) return false;
        return runUntil(done);
    }
    // Every message the host sent so far has been handled: the client answers a ping at once, in
    // order, and the plug-in's hops to the main queue run in the pump after it.
    void settle() {
        auto before = host->messagesOf("pong").size();
        ASSERT_TRUE(host->ping());
        ASSERT_TRUE(runUntil([&] { return host->messagesOf("pong").size() > before; }));
        pump();
    }
    // Every request queued so far has arrived: one more goes out on the same serial queue after
    // them (the history command for a document with a file URL).
    void flushRequests(LoadedPlugin& plugin, const std::shared_ptr<Document>& document) {
        pump();
        auto before = host->messagesOf("menuAction").size();
        ASSERT_EQ(plugin.call("showHistoryForDocument:", document), 0);
        ASSERT_EQ(host->waitForCount("menuAction", before + 1), before + 1);
    }
    bool sendBadge(const std::filesystem::path& path, std::optional<tesseloverlay::Badge> badge,
                   std::function<bool()> done) {
        BadgeItem item{urlOf(path), badge, std::string("main"), std::string("Website")};
        return deliver(RequestCommands::badgeResponse{{item}}, std::move(done));
    }

    // The open documents of every `updateDocuments` the host received, in order.
    std::vector<std::vector<tesseloverlay::OpenDocument>> updates() const {
        std::vector<std::vector<tesseloverlay::OpenDocument>> result;
        for (const auto& received : host->messagesOf("updateDocuments")) {
            auto request = tesseloverlay::makeFromDict<RequestCommands>(received.message);
            if (request) result.push_back(request->as<RequestCommands::updateDocuments>()->documents);
        }
        return result;
    }
    std::vector<RequestCommands> requestsOf(const std::string& kind) const {
        std::vector<RequestCommands> result;
        for (const auto& received : host->messagesOf(kind)) {
            if (auto request = tesseloverlay::makeFromDict<RequestCommands>(received.message)) result.push_back(*request);
        }
        return result;
    }

    static std::shared_ptr<PanelView> panelOf(const Document& document) {
        return std::dynamic_pointer_cast<PanelView>(attachedView(document));
    }
    static bool showsNotice(const Document& document) {
        return std::dynamic_pointer_cast<UnsupportedView>(attachedView(document)) != nullptr;
    }

    std::shared_ptr<Menu> submenu() const {
        for (const auto& item : editor->mainMenu()->items().front()->submenu()->items()) {
            if (item->title() == "Tessel") return item->submenu();
        }
        return nullptr;
    }
    std::shared_ptr<MenuItem> item(std::string_view prefix) const {
        for (const auto& item : submenu()->items()) {
            if (item->title().starts_with(prefix)) return item;
        }
        return nullptr;
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> result;
        for (const auto& item : submenu()->items()) result.push_back(item->isSeparatorItem() ? "---" : item->title());
        return result;
    }
    // The title the placeholder's view shows; "" without a placeholder.
    std::string placeholderTitle() const {
        auto placeholder = item("tessel_placeholder");
        if (!placeholder) return "";
        auto view = viewOf<PlaceholderView>(placeholder->view());
        return view && view->title ? view->title->stringValue() : "?";
    }

    std::string name;
    std::filesystem::path folder, package, logo, icons;
    std::unique_ptr<ipchost::StandInHost> host;
    std::shared_ptr<StandInEditor> editor;
};

}  // namespace package_test_support
