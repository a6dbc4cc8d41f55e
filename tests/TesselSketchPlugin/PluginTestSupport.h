#pragma once
// The plug-in's views run in the stand-in editor: a fixture that installs one, a document file to
// open, and a controller that records what the panel asks of it.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <editorhost/StandInEditor.h>
#include <tesseloverlay/RequestCommands.h>
#include <tesselsketchplugin/PluginBundle.h>
#include <tesselsketchplugin/PluginHost.h>
#include <tesselsketchplugin/Views.h>

namespace plugin_test_support {

using namespace tesselsketchplugin;
using editorhost::StandInDocument;
using editorhost::StandInEditor;

// What the panel asked of the controller, with what the document's file held at that moment.
struct RecordingController final : PanelController {
    struct Call {
        std::optional<tesseloverlay::RequestCommands> request;  // a request, or
        std::shared_ptr<Document> synced;                       // a sync of this document
        std::string fileContent;                                // of the document's file, when asked
    };
    std::vector<Call> calls;
    std::filesystem::path file;

    std::string read() const {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void send(const tesseloverlay::RequestCommands& request) override { calls.push_back(Call{request, nullptr, read()}); }
    void syncDocument(const std::shared_ptr<Document>& document) override {
        calls.push_back(Call{std::nullopt, document, read()});
    }
};

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        editor = StandInEditor::make();
        ASSERT_TRUE(installEditorHost(editor));
        setPanelController(controller);
        folder = std::filesystem::temp_directory_path() /
                 ("plugin-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(folder);
        file = folder / "Logo.sketch";
        std::ofstream(file) << "saved";
        controller->file = file;
    }
    void TearDown() override {
        PluginBundle::setResourcesFolder(std::nullopt);
        setPanelController({});
        uninstallEditorHost();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::shared_ptr<StandInDocument> openLogo() {
        auto document = editor->open(file);
        EXPECT_TRUE(document);
        return document;
    }
    // A copy of the plug-in's resources that a test may change.
    std::filesystem::path copyResources() {
        auto copy = folder / "Resources";
        std::filesystem::copy(PluginBundle::resourcesFolder(), copy, std::filesystem::copy_options::recursive);
        PluginBundle::setResourcesFolder(copy);
        return copy;
    }

    static int& counter() {
        static int value = 0;
        return value;
    }

    std::shared_ptr<StandInEditor> editor;
    std::shared_ptr<RecordingController> controller = std::make_shared<RecordingController>();
    std::filesystem::path folder;
    std::filesystem::path file;
};

}  // namespace plugin_test_support
