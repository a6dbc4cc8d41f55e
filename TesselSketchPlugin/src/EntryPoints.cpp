// What the package's manifest calls: the start and stop calls and the three commands.
#include "tesselsketchplugin/TesselPlugin.h"

namespace tesselsketchplugin {
namespace {

// The first editor that calls in is the plug-in's for the rest of the process.
std::shared_ptr<TesselPlugin> pluginFor(const std::shared_ptr<EditorHost>& editor) {
    if (!editorHost() && (!editor || !installEditorHost(editor))) return nullptr;
    return TesselPlugin::sharedInstance();
}

}  // namespace
}  // namespace tesselsketchplugin

using tesselsketchplugin::Document;
using tesselsketchplugin::EditorHost;
using tesselsketchplugin::TesselPlugin;

#define TESSEL_PLUGIN_ENTRY extern "C" __attribute__((visibility("default"))) int

TESSEL_PLUGIN_ENTRY TesselPlugin_sharedInstance(const std::shared_ptr<EditorHost>& editor, const std::shared_ptr<Document>&) {
    return tesselsketchplugin::pluginFor(editor) ? 0 : 1;
}

TESSEL_PLUGIN_ENTRY TesselPlugin_enable(const std::shared_ptr<EditorHost>& editor, const std::shared_ptr<Document>&) {
    if (!tesselsketchplugin::pluginFor(editor)) return 1;
    TesselPlugin::enable();
    return 0;
}

TESSEL_PLUGIN_ENTRY TesselPlugin_shutdown(const std::shared_ptr<EditorHost>& editor, const std::shared_ptr<Document>&) {
    if (!tesselsketchplugin::pluginFor(editor)) return 1;
    TesselPlugin::shutdown();
    return 0;
}

TESSEL_PLUGIN_ENTRY TesselPlugin_syncDocument(const std::shared_ptr<EditorHost>& editor, const std::shared_ptr<Document>& document) {
    auto plugin = tesselsketchplugin::pluginFor(editor);
    if (!plugin) return 1;
    plugin->syncDocument(document);
    return 0;
}

TESSEL_PLUGIN_ENTRY TesselPlugin_revertDocument(const std::shared_ptr<EditorHost>& editor, const std::shared_ptr<Document>& document) {
    auto plugin = tesselsketchplugin::pluginFor(editor);
    if (!plugin) return 1;
    plugin->revertDocument(document);
    return 0;
}

TESSEL_PLUGIN_ENTRY TesselPlugin_showHistoryForDocument(const std::shared_ptr<EditorHost>& editor,
                                                        const std::shared_ptr<Document>& document) {
    auto plugin = tesselsketchplugin::pluginFor(editor);
    if (!plugin) return 1;
    plugin->showHistoryForDocument(document);
    return 0;
}
