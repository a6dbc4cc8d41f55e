// The editor's plug-in loader: a package is a folder with "manifest.json" naming the library, its
// entry points, the calls that start and stop the plug-in, and the commands of its submenu.
#include <dlfcn.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "editorhost/StandInEditor.h"

namespace editorhost {

namespace {

using Manifest = nlohmann::json;

std::uint64_t modifierMask(const Manifest& modifiers) {
    std::uint64_t mask = 0;
    if (!modifiers.is_array()) return mask;
    for (const auto& modifier : modifiers) {
        if (!modifier.is_string()) continue;
        auto name = modifier.get<std::string>();
        if (name == "command") mask |= modifierCommand;
        if (name == "control") mask |= modifierControl;
        if (name == "option") mask |= modifierOption;
        if (name == "shift") mask |= modifierShift;
    }
    return mask;
}

std::vector<std::string> names(const Manifest& manifest, const char* key) {
    std::vector<std::string> result;
    auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_array()) return result;
    for (const auto& name : *it) {
        if (name.is_string()) result.push_back(name.get<std::string>());
    }
    return result;
}

std::string text(const Manifest& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<int> LoadedPlugin::call(std::string_view entry, const std::shared_ptr<Document>& document) {
    auto editor = editor_.lock();
    auto found = entries_.find(entry);
    if (!editor || found == entries_.end()) return std::nullopt;
    std::shared_ptr<EditorHost> host = editor;
    return found->second(host, document);
}

bool LoadedPlugin::start() {
    bool ok = true;
    for (const auto& entry : startup_) ok = call(entry) == 0 && ok;
    return ok;
}

bool LoadedPlugin::stop() {
    bool ok = true;
    for (const auto& entry : shutdown_) ok = call(entry) == 0 && ok;
    return ok;
}

std::shared_ptr<LoadedPlugin> StandInEditor::loadPlugin(const std::filesystem::path& package, std::string* error) {
    auto fail = [&](std::string reason) -> std::shared_ptr<LoadedPlugin> {
        if (error) *error = std::move(reason);
        return nullptr;
    };
    std::ifstream in(package / "manifest.json", std::ios::binary);
    if (!in) return fail("no manifest.json in " + package.string());
    auto manifest = Manifest::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return fail("manifest.json is no JSON object");
    auto library = text(manifest, "library");
    if (library.empty() || library.find('/') != std::string::npos) return fail("the manifest names no library in the package");

    auto plugin = std::make_shared<LoadedPlugin>();
    plugin->editor_ = weak_from_this();
    plugin->package_ = package;
    // Never closed: the plug-in keeps threads and objects of its own until the process ends.
    plugin->handle_ = ::dlopen((package / library).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!plugin->handle_) return fail(std::string("cannot open the library: ") + ::dlerror());
    auto entries = manifest.find("entryPoints");
    if (entries == manifest.end() || !entries->is_object()) return fail("the manifest names no entry points");
    for (const auto& [name, symbol] : entries->items()) {
        if (!symbol.is_string()) return fail("entry point " + name + " names no symbol");
        void* address = ::dlsym(plugin->handle_, symbol.get<std::string>().c_str());
        if (!address) return fail("the library lacks " + symbol.get<std::string>());
        plugin->entries_[name] = reinterpret_cast<PluginEntryPoint>(address);
    }
    plugin->startup_ = names(manifest, "startup");
    plugin->shutdown_ = names(manifest, "shutdown");

    // The submenu, made once per title: a package loaded again finds its own.
    auto menu = manifest.value("menu", Manifest::object());
    auto title = text(menu, "title");
    auto plugins = mainMenu_->items().front()->submenu();
    for (const auto& item : plugins->items()) {
        if (item->title() == title) plugin->submenu_ = item->submenu();
    }
    if (!plugin->submenu_) {
        plugin->submenu_ = makeMenu(title);
        auto top = makeMenuItem(title);
        top->setSubmenu(plugin->submenu_);
        plugins->insertItem(top, plugins->items().size());
        auto items = menu.value("items", Manifest::array());
        for (const auto& command : items) {
            if (!command.is_object()) continue;
            auto item = makeMenuItem(text(command, "title"));
            auto shortcut = command.value("shortcut", Manifest::object());
            item->setKeyEquivalent(text(shortcut, "key"));
            item->setKeyEquivalentModifierMask(modifierMask(shortcut.value("modifiers", Manifest::array())));
            auto handler = text(command, "handler");
            std::weak_ptr<LoadedPlugin> weakPlugin = plugin;
            std::weak_ptr<StandInEditor> weakEditor = weak_from_this();
            // A command acts on the current document, as the editor's scripts are told.
            item->setAction(handler, {}, [weakPlugin, weakEditor, handler](MenuItem&) {
                auto loaded = weakPlugin.lock();
                auto editor = weakEditor.lock();
                if (loaded && editor) loaded->call(handler, editor->currentDocument());
            });
            plugin->submenu_->insertItem(item, plugin->submenu_->items().size());
        }
    }
    if (!plugin->start()) return fail("the plug-in refused to start");
    {
        std::lock_guard lock(mutex_);
        plugins_.push_back(plugin);
    }
    return plugin;
}

}  // namespace editorhost
