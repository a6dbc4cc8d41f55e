// The module the file manager loads: one provider type (file info, menus, a list-view column) in
// front of the one extension object of the process.
#include <dlfcn.h>

#include "NautilusHeaders.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include <tesseloverlay/FinderSync.h>
#include <tesseloverlay/Log.h>

#include "GLibMainLoop.h"
#include "NautilusController.h"

#define TESSEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace tesseloverlay::nautilus {

namespace {

constexpr const char* kItemPrefix = "TesselOverlay::";

struct ModuleState {
    std::shared_ptr<GLibMainLoop> loop;
    std::shared_ptr<NautilusController> controller;
    std::shared_ptr<FinderSync> extension;
};
ModuleState* state = nullptr;
GType providerType = 0;

template <class F>
auto guarded(F&& f, decltype(f()) fallback) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        g_warning("TesselOverlay: %s", e.what());
    } catch (...) {
        g_warning("TesselOverlay: unknown exception");
    }
    return fallback;
}

std::optional<std::string> localPath(GFile* location) {
    if (!location) return std::nullopt;
    char* path = g_file_get_path(location);
    if (!path) return std::nullopt;
    std::string out(path);
    g_free(path);
    return out;
}

std::optional<std::string> pathOf(NautilusFileInfo* file) {
    GFile* location = nautilus_file_info_get_location(file);
    auto path = localPath(location);
    if (location) g_object_unref(location);
    return path;
}

// A title shows as it is: an underscore would otherwise mark the next letter as the mnemonic.
std::string escapeMnemonic(const std::string& title) {
    std::string out;
    for (char c : title) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

void activated(NautilusMenuItem*, gpointer data) {
    std::int64_t tag = *static_cast<std::int64_t*>(data);
    guarded([&] {
        if (state && state->extension) state->extension->itemSelectAction(tag);
        return 0;
    }, 0);
}

NautilusMenuItem* toItem(const MenuItem& item, int& serial) {
    std::string name = kItemPrefix + (item.tag ? std::to_string(*item.tag) : "item-" + std::to_string(serial++));
    NautilusMenuItem* out = nautilus_menu_item_new(name.c_str(), escapeMnemonic(item.title).c_str(), nullptr, nullptr);
    g_object_set(out, "sensitive", item.enabled ? TRUE : FALSE, nullptr);
    if (item.tag)
        g_signal_connect_data(out, "activate", G_CALLBACK(activated), new std::int64_t(*item.tag),
                              [](gpointer data, GClosure*) { delete static_cast<std::int64_t*>(data); }, GConnectFlags(0));
    if (item.submenu) {
        NautilusMenu* submenu = nautilus_menu_new();
        for (const auto& child : *item.submenu) {
            NautilusMenuItem* c = toItem(child, serial);
            nautilus_menu_append_item(submenu, c);
            g_object_unref(c);
        }
        nautilus_menu_item_set_submenu(out, submenu);
        g_object_unref(submenu);
    }
    return out;
}

GList* toList(const Menu& menu, GList* list, int& serial) {
    for (const auto& item : menu) list = g_list_append(list, toItem(item, serial));
    return list;
}

// --- info provider ---------------------------------------------------------------------------------

NautilusOperationResult updateFileInfo(NautilusInfoProvider* provider, NautilusFileInfo* file, GClosure* complete,
                                       NautilusOperationHandle** handle) {
    return guarded([&] {
        if (!state || !state->extension || !file) return NAUTILUS_OPERATION_COMPLETE;
        auto path = pathOf(file);
        if (!path) return NAUTILUS_OPERATION_COMPLETE;
        auto& controller = *state->controller;
        if (!controller.monitors(*path)) return NAUTILUS_OPERATION_COMPLETE;
        auto url = URL::fileURL(*path);
        if (!url) return NAUTILUS_OPERATION_COMPLETE;
        if (controller.takeFresh(*path, file)) return NAUTILUS_OPERATION_COMPLETE;
        if (nautilus_file_info_is_directory(file)) return NAUTILUS_OPERATION_COMPLETE;
        controller.beginUpdate(*path, file);
        bool asked = state->extension->requestBadgeIdentifier(*url);
        controller.endUpdate();
        if (!asked || !complete || !handle) return NAUTILUS_OPERATION_COMPLETE;
        *handle = controller.waitForAnswer(*path, provider, file, complete);
        return NAUTILUS_OPERATION_IN_PROGRESS;
    }, NAUTILUS_OPERATION_FAILED);
}

void cancelUpdate(NautilusInfoProvider*, NautilusOperationHandle* handle) {
    guarded([&] {
        if (state) state->controller->cancel(handle);
        return 0;
    }, 0);
}

// --- menu provider ---------------------------------------------------------------------------------

GList* fileItems(NautilusMenuProvider*, GList* files) {
    return guarded([&]() -> GList* {
        if (!state || !state->extension || !files) return nullptr;
        GFile* parent = nautilus_file_info_get_parent_location(NAUTILUS_FILE_INFO(files->data));
        auto folderPath = localPath(parent);
        if (parent) g_object_unref(parent);
        auto folder = folderPath ? URL::fileURL(*folderPath) : std::nullopt;
        if (!folder || !isInsideAny(*folder, state->controller->directoryURLs())) return nullptr;
        std::vector<URL> selected;
        for (GList* l = files; l; l = l->next)
            if (auto path = pathOf(NAUTILUS_FILE_INFO(l->data)))
                if (auto url = URL::fileURL(*path)) selected.push_back(*url);
        state->controller->setMenuContext(folder, std::move(selected));
        auto answer = state->extension->menuForMenuKind(FIMenuKind::contextualMenuForItems);
        int serial = 0;
        return toList(answer.menu, nullptr, serial);
    }, nullptr);
}

GList* backgroundItems(NautilusMenuProvider*, NautilusFileInfo* current) {
    return guarded([&]() -> GList* {
        if (!state || !state->extension) return nullptr;
        auto& extension = *state->extension;
        auto path = current ? pathOf(current) : std::nullopt;
        auto folder = path ? URL::fileURL(*path) : std::nullopt;
        GList* list = nullptr;
        int serial = 0;
        if (folder && isInsideAny(*folder, state->controller->directoryURLs())) {
            state->controller->setMenuContext(folder, {});
            list = toList(extension.menuForMenuKind(FIMenuKind::contextualMenuForContainer).menu, list, serial);
        }
        // The toolbar's menu is offered everywhere, as a submenu of the background menu. Its entries
        // work beside the folder's and the selection's, all asked for in this one refresh; after a
        // timed-out request it shows the time-out item without a second wait.
        state->controller->setMenuContext(folder, {});
        Menu toolbar = extension.menuForMenuKind(FIMenuKind::toolbarItemMenu).menu;
        std::string name = extension.toolbarItemName();
        std::string tip = extension.toolbarItemToolTip();
        auto icon = extension.toolbarItemImage();
        NautilusMenuItem* item = nautilus_menu_item_new((std::string(kItemPrefix) + "toolbar").c_str(),
                                                        escapeMnemonic(name).c_str(), tip.c_str(),
                                                        icon ? icon->c_str() : nullptr);
        NautilusMenu* submenu = nautilus_menu_new();
        for (const auto& child : toolbar) {
            NautilusMenuItem* c = toItem(child, serial);
            nautilus_menu_append_item(submenu, c);
            g_object_unref(c);
        }
        nautilus_menu_item_set_submenu(item, submenu);
        g_object_unref(submenu);
        return g_list_append(list, item);
    }, nullptr);
}

// --- column provider -------------------------------------------------------------------------------

GList* columns(NautilusColumnProvider*) {
    NautilusColumn* column = nautilus_column_new("TesselOverlay::state", kColumnAttribute, "Tessel",
                                                 "The document's state in Tessel");
    return g_list_append(nullptr, column);
}

void initInfoProvider(gpointer iface, gpointer) {
    auto* i = static_cast<NautilusInfoProviderInterface*>(iface);
    i->update_file_info = updateFileInfo;
    i->cancel_update = cancelUpdate;
}
void initMenuProvider(gpointer iface, gpointer) {
    auto* i = static_cast<NautilusMenuProviderInterface*>(iface);
    i->get_file_items = fileItems;
    i->get_background_items = backgroundItems;
}
void initColumnProvider(gpointer iface, gpointer) {
    static_cast<NautilusColumnProviderInterface*>(iface)->get_columns = columns;
}

void registerProviderType(GTypeModule* module) {
    static const GTypeInfo info = {
        sizeof(GObjectClass), nullptr, nullptr, nullptr, nullptr, nullptr, sizeof(GObject), 0, nullptr, nullptr};
    providerType = g_type_module_register_type(module, G_TYPE_OBJECT, "TesselOverlayProvider", &info, GTypeFlags(0));
    static const GInterfaceInfo infoProvider = {initInfoProvider, nullptr, nullptr};
    static const GInterfaceInfo menuProvider = {initMenuProvider, nullptr, nullptr};
    static const GInterfaceInfo columnProvider = {initColumnProvider, nullptr, nullptr};
    g_type_module_add_interface(module, providerType, NAUTILUS_TYPE_INFO_PROVIDER, &infoProvider);
    g_type_module_add_interface(module, providerType, NAUTILUS_TYPE_MENU_PROVIDER, &menuProvider);
    g_type_module_add_interface(module, providerType, NAUTILUS_TYPE_COLUMN_PROVIDER, &columnProvider);
}

// The bundle folder "tessel-overlay" beside the module file.
std::string bundleFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&registerProviderType), &info) || !info.dli_fname) return {};
    std::string module = info.dli_fname;
    auto slash = module.rfind('/');
    return (slash == std::string::npos ? std::string(".") : module.substr(0, slash)) + "/tessel-overlay";
}

void openWithDefaultHandler(const URL& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.absoluteString().c_str(), nullptr, &error)) {
        g_warning("TesselOverlay: cannot open %s: %s", url.absoluteString().c_str(), error ? error->message : "");
        g_clear_error(&error);
    }
}

void startExtension() {
    // One line per item the file manager shows: formatted only when debug output is on.
    setLogSink([](std::string_view line) {
        if (g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, "TesselOverlay")) return;
        g_log("TesselOverlay", G_LOG_LEVEL_DEBUG, "%.*s", static_cast<int>(line.size()), line.data());
    });
    std::string why;
    auto bundle = ExtensionBundle::load(bundleFolder(), &why);
    if (!bundle) {
        g_warning("TesselOverlay: %s", why.c_str());
        return;
    }
    auto loop = std::make_shared<GLibMainLoop>();
    auto controller = std::make_shared<NautilusController>();
    FinderSync::Options options;
    options.controller = controller;
    options.bundle = *bundle;
    options.mainLoop = loop;
    options.openURL = openWithDefaultHandler;
    // Decided once: the check reads the environment, and it would run for every item shown.
    options.itemLogging = [enabled = !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, "TesselOverlay")] { return enabled; };
    auto extension = FinderSync::make(std::move(options));
    state = new ModuleState{loop, controller, extension};
}

}  // namespace

}  // namespace tesseloverlay::nautilus

using namespace tesseloverlay::nautilus;

TESSEL_EXPORT void nautilus_module_initialize(GTypeModule* module) {
    guarded([&] {
        registerProviderType(module);
        if (!state) startExtension();
        return 0;
    }, 0);
}

TESSEL_EXPORT void nautilus_module_shutdown(void) {
    guarded([&] {
        if (!state) return 0;
        auto* s = std::exchange(state, nullptr);
        s->extension->stop();
        s->controller->abandonAll();
        delete s;
        tesseloverlay::setLogSink(nullptr);
        return 0;
    }, 0);
}

TESSEL_EXPORT void nautilus_module_list_types(const GType** types, int* count) {
    static GType list[1];
    list[0] = providerType;
    *types = list;
    *count = providerType ? 1 : 0;
}
