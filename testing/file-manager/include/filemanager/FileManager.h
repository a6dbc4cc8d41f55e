#pragma once
// The file manager's side of the extension module, for tests and benchmarks: file-info objects of
// our own (found through the extension library's file-info getter), the module loaded with dlopen
// and its types registered through a type module, and the providers called as the file manager
// calls them.

#include <glib-object.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <nautilus-extension.h>
}

namespace filemanager {

// A file as the file manager describes it to extensions.
struct FileState {
    std::string path;
    bool directory = false;
    std::vector<std::string> emblems;
    std::map<std::string, std::string> attributes;
    int invalidations = 0;
};

// Creates (and keeps, so lookups find it) the file-info object of `path`. The returned pointer is
// owned by the registry.
NautilusFileInfo* fileInfo(const std::string& path, bool directory = false);
FileState& stateOf(NautilusFileInfo* info);
// Forgets every file (the file manager no longer knows them).
void forgetFiles();

// One update_file_info call and its completion.
struct Update {
    NautilusOperationResult result = NAUTILUS_OPERATION_FAILED;
    NautilusOperationHandle* handle = nullptr;
    bool completed = false;
    int completions = 0;
    double callSeconds = 0;     // spent inside the provider's update_file_info
};

class LoadedModule {
public:
    // Copies the module and its bundle (resources from `bundleSource`) into `folder`, with
    // `machServer` as the port name and `identifier` as the extension's identifier, then loads it.
    // Loading happens once per process: later calls give the module already loaded.
    static LoadedModule& load(const std::string& modulePath, const std::string& folder, const std::string& machServer,
                              const std::string& identifier);

    // Starts the extension (registers the types on first use) and makes one provider object.
    void initialize();
    void shutdown();

    // The providers, as the file manager calls them. The update's record lives until `forgetUpdates`.
    std::shared_ptr<Update> updateFileInfo(NautilusFileInfo* file);
    void cancelUpdate(const std::shared_ptr<Update>& update);
    std::vector<NautilusMenuItem*> fileItems(const std::vector<NautilusFileInfo*>& files);
    std::vector<NautilusMenuItem*> backgroundItems(NautilusFileInfo* folder);
    std::vector<NautilusColumn*> columns();

    // One refresh of the context menus, as the file manager makes it whenever the selection, the
    // folder or a file in it changes: the selection's items, then the background's, in one turn of
    // its main loop. Both lists stay shown (and their entries can be picked) until the next refresh.
    struct Menus {
        std::vector<NautilusMenuItem*> selection, background;
    };
    Menus refreshMenus(const std::vector<NautilusFileInfo*>& selection, NautilusFileInfo* folder);

    const std::string& folder() const { return folder_; }

private:
    LoadedModule() = default;
    void* handle_ = nullptr;
    std::string folder_;
    GTypeModule* typeModule_ = nullptr;
    GObject* provider_ = nullptr;
    void (*initialize_)(GTypeModule*) = nullptr;
    void (*shutdown_)() = nullptr;
    void (*listTypes_)(const GType**, int*) = nullptr;
};

// Iterates the default main context until `done` holds or `timeoutMs` passed; gives `done()`.
bool iterateUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// Runs what the default main context has ready, without waiting: the file manager's loop turning
// between two events, such as two refreshes of its menus.
void turnMainLoop();

// Menu items as plain values.
struct ItemView {
    std::string name, label, tip, icon;
    bool sensitive = false;
    std::optional<std::vector<ItemView>> submenu;
};
ItemView view(NautilusMenuItem* item);
std::vector<ItemView> view(const std::vector<NautilusMenuItem*>& items);
void release(std::vector<NautilusMenuItem*>& items);
void release(LoadedModule::Menus& menus);

}  // namespace filemanager
