#include "filemanager/FileManager.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern "C" {
// The file manager sets this to find its file objects; tests set it to find theirs.
extern NautilusFileInfo* (*nautilus_file_info_getter)(GFile* location, gboolean create);
}

namespace filemanager {

namespace fs = std::filesystem;

// --- file-info objects -----------------------------------------------------------------------------

struct TestFileInfo {
    GObject parent;
    FileState* state;
};
struct TestFileInfoClass {
    GObjectClass parent;
};

namespace {

FileState& own(NautilusFileInfo* info) { return *reinterpret_cast<TestFileInfo*>(info)->state; }

char* nameOf(NautilusFileInfo* i) { return g_path_get_basename(own(i).path.c_str()); }
char* uriOf(NautilusFileInfo* i) { return g_filename_to_uri(own(i).path.c_str(), nullptr, nullptr); }
char* parentUri(NautilusFileInfo* i) {
    char* dir = g_path_get_dirname(own(i).path.c_str());
    char* uri = g_filename_to_uri(dir, nullptr, nullptr);
    g_free(dir);
    return uri;
}
GFile* locationOf(NautilusFileInfo* i) { return g_file_new_for_path(own(i).path.c_str()); }
GFile* parentLocation(NautilusFileInfo* i) {
    char* dir = g_path_get_dirname(own(i).path.c_str());
    GFile* f = g_file_new_for_path(dir);
    g_free(dir);
    return f;
}

void initFileInfoInterface(gpointer g, gpointer) {
    auto* iface = static_cast<NautilusFileInfoInterface*>(g);
    iface->is_gone = [](NautilusFileInfo*) -> gboolean { return FALSE; };
    iface->get_name = nameOf;
    iface->get_uri = uriOf;
    iface->get_parent_uri = parentUri;
    iface->get_uri_scheme = [](NautilusFileInfo*) -> char* { return g_strdup("file"); };
    iface->get_mime_type = [](NautilusFileInfo* i) -> char* {
        return g_strdup(own(i).directory ? "inode/directory" : "application/octet-stream");
    };
    iface->is_mime_type = [](NautilusFileInfo*, const char*) -> gboolean { return FALSE; };
    iface->is_directory = [](NautilusFileInfo* i) -> gboolean { return own(i).directory; };
    iface->add_emblem = [](NautilusFileInfo* i, const char* emblem) { own(i).emblems.emplace_back(emblem); };
    iface->get_string_attribute = [](NautilusFileInfo* i, const char* name) -> char* {
        auto it = own(i).attributes.find(name);
        return it == own(i).attributes.end() ? nullptr : g_strdup(it->second.c_str());
    };
    iface->add_string_attribute = [](NautilusFileInfo* i, const char* name, const char* value) {
        own(i).attributes[name] = value;
    };
    iface->invalidate_extension_info = [](NautilusFileInfo* i) {
        ++own(i).invalidations;
        own(i).emblems.clear();
        own(i).attributes.clear();
    };
    iface->get_activation_uri = uriOf;
    iface->get_file_type = [](NautilusFileInfo* i) { return own(i).directory ? G_FILE_TYPE_DIRECTORY : G_FILE_TYPE_REGULAR; };
    iface->get_location = locationOf;
    iface->get_parent_location = parentLocation;
    iface->get_parent_info = [](NautilusFileInfo*) -> NautilusFileInfo* { return nullptr; };
    iface->get_mount = [](NautilusFileInfo*) -> GMount* { return nullptr; };
    iface->can_write = [](NautilusFileInfo*) -> gboolean { return TRUE; };
}

GType testFileInfoType() {
    static GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(TestFileInfoClass);
        info.instance_size = sizeof(TestFileInfo);
        GType t = g_type_register_static(G_TYPE_OBJECT, "TesselTestFileInfo", &info, GTypeFlags(0));
        static const GInterfaceInfo iface = {initFileInfoInterface, nullptr, nullptr};
        g_type_add_interface_static(t, NAUTILUS_TYPE_FILE_INFO, &iface);
        return t;
    }();
    return type;
}

struct Registry {
    std::map<std::string, std::pair<NautilusFileInfo*, std::unique_ptr<FileState>>> files;
};
Registry& registry() {
    static Registry r;
    return r;
}

NautilusFileInfo* lookup(GFile* location, gboolean create) {
    char* path = g_file_get_path(location);
    if (!path) return nullptr;
    std::string key(path);
    g_free(path);
    auto it = registry().files.find(key);
    if (it == registry().files.end()) return create ? NAUTILUS_FILE_INFO(g_object_ref(fileInfo(key))) : nullptr;
    return NAUTILUS_FILE_INFO(g_object_ref(it->second.first));
}

}  // namespace

NautilusFileInfo* fileInfo(const std::string& path, bool directory) {
    nautilus_file_info_getter = lookup;
    auto& files = registry().files;
    auto it = files.find(path);
    if (it != files.end()) return it->second.first;
    auto state = std::make_unique<FileState>();
    state->path = path;
    state->directory = directory;
    auto* object = static_cast<TestFileInfo*>(g_object_new(testFileInfoType(), nullptr));
    object->state = state.get();
    auto* info = reinterpret_cast<NautilusFileInfo*>(object);
    files.emplace(path, std::make_pair(info, std::move(state)));
    return info;
}

FileState& stateOf(NautilusFileInfo* info) { return own(info); }

void forgetFiles() {
    // The objects stay alive (an extension may hold them); lookups no longer find them.
    for (auto& [path, entry] : registry().files) entry.second.release();
    registry().files.clear();
}

// --- the module ------------------------------------------------------------------------------------

namespace {

struct TestTypeModule {
    GTypeModule parent;
};
struct TestTypeModuleClass {
    GTypeModuleClass parent;
};

GType testTypeModuleType() {
    static GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(TestTypeModuleClass);
        info.class_init = [](gpointer klass, gpointer) {
            auto* c = static_cast<GTypeModuleClass*>(klass);
            c->load = [](GTypeModule*) -> gboolean { return TRUE; };
            c->unload = [](GTypeModule*) {};
        };
        info.instance_size = sizeof(TestTypeModule);
        return g_type_register_static(G_TYPE_TYPE_MODULE, "TesselTestTypeModule", &info, GTypeFlags(0));
    }();
    return type;
}

void completeUpdate(NautilusInfoProvider*, NautilusOperationHandle*, NautilusOperationResult, gpointer data) {
    auto* update = static_cast<Update*>(data);
    update->completed = true;
    ++update->completions;
}

// Copies the file and checks that all of it arrived: a library loaded from a copy cut short (a full
// disk) faults the whole process when a missing page is touched.
void copyWhole(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    std::error_code fromEc, toEc;
    const auto expected = fs::file_size(from, fromEc), copied = fs::file_size(to, toEc);
    if (fromEc || toEc || expected != copied)
        throw std::runtime_error("the copy " + to.string() + " of " + from.string() + " is incomplete (a full disk?)");
}

}  // namespace

LoadedModule& LoadedModule::load(const std::string& modulePath, const std::string& folder, const std::string& machServer,
                                 const std::string& identifier) {
    static LoadedModule* loaded = nullptr;
    if (loaded) return *loaded;
    // The copy goes with the process that made it (not with a forked child that exits).
    static const pid_t owner = ::getpid();
    static const std::string* const made = new std::string(folder);
    std::atexit([] {
        if (::getpid() != owner) return;
        std::error_code ec;
        fs::remove_all(*made, ec);
    });
    fs::create_directories(folder + "/tessel-overlay/Resources");
    copyWhole(modulePath, folder + "/libtessel-overlay.so");
    fs::path source = fs::path(modulePath).parent_path() / "tessel-overlay" / "Resources";
    for (const auto& entry : fs::directory_iterator(source))
        copyWhole(entry.path(), folder + "/tessel-overlay/Resources/" + entry.path().filename().string());
    {
        std::ofstream info(folder + "/tessel-overlay/Info.json");
        info << "{\"CFBundleIdentifier\": \"" << identifier << "\", \"CFBundleDisplayName\": \"Tessel_Test\", "
             << "\"CFBundleShortVersionString\": \"2.5\", \"CFBundleVersion\": \"250\", \"MachServer\": \"" << machServer
             << "\"}\n";
        info.close();
        if (!info) throw std::runtime_error("cannot write " + folder + "/tessel-overlay/Info.json (a full disk?)");
    }

    auto* module = new LoadedModule();
    module->folder_ = folder;
    module->handle_ = dlopen((folder + "/libtessel-overlay.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    module->initialize_ = reinterpret_cast<void (*)(GTypeModule*)>(dlsym(module->handle_, "nautilus_module_initialize"));
    module->shutdown_ = reinterpret_cast<void (*)()>(dlsym(module->handle_, "nautilus_module_shutdown"));
    module->listTypes_ = reinterpret_cast<void (*)(const GType**, int*)>(dlsym(module->handle_, "nautilus_module_list_types"));
    if (!module->initialize_ || !module->shutdown_ || !module->listTypes_) throw std::runtime_error("missing entry point");
    module->typeModule_ = G_TYPE_MODULE(g_object_new(testTypeModuleType(), nullptr));
    g_type_module_use(module->typeModule_);
    loaded = module;
    return *loaded;
}

void LoadedModule::initialize() {
    initialize_(typeModule_);
    const GType* types = nullptr;
    int count = 0;
    listTypes_(&types, &count);
    if (count != 1) throw std::runtime_error("the module lists no type");
    provider_ = G_OBJECT(g_object_new(types[0], nullptr));
}

void LoadedModule::shutdown() {
    shutdown_();
    if (provider_) g_object_unref(provider_);
    provider_ = nullptr;
}

std::shared_ptr<Update> LoadedModule::updateFileInfo(NautilusFileInfo* file) {
    auto update = std::make_shared<Update>();
    // The record is kept alive by the closure's data until the closure goes.
    auto* keep = new std::shared_ptr<Update>(update);
    GClosure* closure = g_cclosure_new(G_CALLBACK(completeUpdate), update.get(),
                                       [](gpointer data, GClosure*) { (void)data; });
    g_closure_set_marshal(closure, g_cclosure_marshal_generic);
    g_closure_add_finalize_notifier(closure, keep, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Update>*>(data); });
    g_closure_ref(closure);
    g_closure_sink(closure);
    auto start = std::chrono::steady_clock::now();
    update->result = nautilus_info_provider_update_file_info(NAUTILUS_INFO_PROVIDER(provider_), file, closure, &update->handle);
    update->callSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_closure_unref(closure);
    return update;
}

void LoadedModule::cancelUpdate(const std::shared_ptr<Update>& update) {
    nautilus_info_provider_cancel_update(NAUTILUS_INFO_PROVIDER(provider_), update->handle);
}

namespace {
std::vector<NautilusMenuItem*> toVector(GList* list) {
    std::vector<NautilusMenuItem*> out;
    for (GList* l = list; l; l = l->next) out.push_back(NAUTILUS_MENU_ITEM(l->data));
    g_list_free(list);
    return out;
}
}  // namespace

std::vector<NautilusMenuItem*> LoadedModule::fileItems(const std::vector<NautilusFileInfo*>& files) {
    GList* list = nullptr;
    for (auto* f : files) list = g_list_append(list, f);
    auto out = toVector(nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider_), list));
    g_list_free(list);
    return out;
}

std::vector<NautilusMenuItem*> LoadedModule::backgroundItems(NautilusFileInfo* folder) {
    return toVector(nautilus_menu_provider_get_background_items(NAUTILUS_MENU_PROVIDER(provider_), folder));
}

LoadedModule::Menus LoadedModule::refreshMenus(const std::vector<NautilusFileInfo*>& selection, NautilusFileInfo* folder) {
    Menus menus;
    menus.selection = fileItems(selection);
    menus.background = backgroundItems(folder);
    return menus;
}

std::vector<NautilusColumn*> LoadedModule::columns() {
    std::vector<NautilusColumn*> out;
    GList* list = nautilus_column_provider_get_columns(NAUTILUS_COLUMN_PROVIDER(provider_));
    for (GList* l = list; l; l = l->next) out.push_back(NAUTILUS_COLUMN(l->data));
    g_list_free(list);
    return out;
}

bool iterateUntil(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The loop sleeps in its poll, as the file manager's does, so the port's watch and the posted
    // blocks wake it at once; the tick makes it look again at a state that another thread changes.
    GSource* tick = g_timeout_source_new(1);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
    return done();
}

void turnMainLoop() {
    // Bounded, so a source that is always ready cannot hold the caller.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

ItemView view(NautilusMenuItem* item) {
    ItemView v;
    char *name = nullptr, *label = nullptr, *tip = nullptr, *icon = nullptr;
    gboolean sensitive = FALSE;
    NautilusMenu* submenu = nullptr;
    g_object_get(item, "name", &name, "label", &label, "tip", &tip, "icon", &icon, "sensitive", &sensitive, "menu", &submenu,
                 nullptr);
    v.name = name ? name : "";
    v.label = label ? label : "";
    v.tip = tip ? tip : "";
    v.icon = icon ? icon : "";
    v.sensitive = sensitive;
    g_free(name);
    g_free(label);
    g_free(tip);
    g_free(icon);
    if (submenu) {
        GList* items = nautilus_menu_get_items(submenu);
        std::vector<ItemView> children;
        for (GList* l = items; l; l = l->next) children.push_back(view(NAUTILUS_MENU_ITEM(l->data)));
        nautilus_menu_item_list_free(items);
        v.submenu = std::move(children);
        g_object_unref(submenu);
    }
    return v;
}

std::vector<ItemView> view(const std::vector<NautilusMenuItem*>& items) {
    std::vector<ItemView> out;
    for (auto* i : items) out.push_back(view(i));
    return out;
}

void release(std::vector<NautilusMenuItem*>& items) {
    for (auto* i : items) g_object_unref(i);
    items.clear();
}

void release(LoadedModule::Menus& menus) {
    release(menus.selection);
    release(menus.background);
}

}  // namespace filemanager
