#include "NautilusController.h"

#include <algorithm>

namespace tesseloverlay::nautilus {

struct NautilusController::Update {
    std::string path;
    NautilusInfoProvider* provider;
    NautilusFileInfo* file;
    GClosure* closure;
};

NautilusController::~NautilusController() { abandonAll(); }

bool NautilusController::monitors(const URL& item) const {
    auto path = item.path();
    return path && monitors(*path);
}

bool NautilusController::monitors(const std::string& path) const {
    return std::any_of(folderPaths_.begin(), folderPaths_.end(),
                       [&](const std::string& folder) { return isDescendantPath(path, folder); });
}

void NautilusController::setDirectoryURLs(const std::set<URL>& urls) {
    folders_ = urls;
    folderPaths_.clear();
    for (const auto& url : urls)
        if (auto path = url.path()) folderPaths_.push_back(*path);
    // Updates of items no longer monitored get no answer that counts.
    std::vector<std::string> outside;
    for (const auto& [path, updates] : open_)
        if (auto url = URL::fileURL(path); !url || !monitors(*url)) outside.push_back(path);
    for (const auto& path : outside) completeOpen(path, std::nullopt);
    // Emblems shown outside the new set go: the file manager asks again and gets none.
    std::vector<std::string> stale;
    for (const auto& [path, identifier] : shown_)
        if (auto url = URL::fileURL(path); !identifier.empty() && (!url || !monitors(*url))) stale.push_back(path);
    for (const auto& path : stale) {
        shown_.erase(path);
        fresh_.erase(path);
        GFile* location = g_file_new_for_path(path.c_str());
        if (NautilusFileInfo* info = nautilus_file_info_lookup(location)) {
            nautilus_file_info_invalidate_extension_info(info);
            g_object_unref(info);
        }
        g_object_unref(location);
    }
}

void NautilusController::setBadgeImage(const std::string&, const std::string& label, const std::string& identifier) {
    // The image is installed as the emblem icon of the same identifier; the label fills the column.
    labels_[identifier] = label;
}

void NautilusController::apply(NautilusFileInfo* file, const std::string& identifier) {
    if (identifier.empty()) return;
    nautilus_file_info_add_emblem(file, (std::string(kEmblemPrefix) + identifier).c_str());
    auto label = labels_.find(identifier);
    nautilus_file_info_add_string_attribute(file, kColumnAttribute, label != labels_.end() ? label->second.c_str() : "");
}

void NautilusController::setBadgeIdentifier(const std::string& identifier, const URL& url) {
    auto path = url.path();
    if (!path) return;
    if (updatingFile_ && *path == updatingPath_) {
        apply(updatingFile_, identifier);
        shown_[*path] = identifier;
        return;
    }
    if (open_.count(*path)) {
        completeOpen(*path, identifier);
        return;
    }
    // An answer nobody asked for: keep it for the next ask and make the file manager ask, but only
    // for a file it shows and only when it changes what is shown, so no answer loops.
    auto shown = shown_.find(*path);
    if ((shown == shown_.end() ? std::string() : shown->second) == identifier) {
        fresh_.erase(*path);
        return;
    }
    GFile* location = g_file_new_for_path(path->c_str());
    NautilusFileInfo* info = nautilus_file_info_lookup(location);
    g_object_unref(location);
    if (!info) return;
    fresh_[*path] = identifier;
    nautilus_file_info_invalidate_extension_info(info);
    g_object_unref(info);
}

bool NautilusController::takeFresh(const std::string& path, NautilusFileInfo* file) {
    auto it = fresh_.find(path);
    if (it == fresh_.end()) return false;
    apply(file, it->second);
    shown_[path] = it->second;
    fresh_.erase(it);
    return true;
}

NautilusOperationHandle* NautilusController::waitForAnswer(const std::string& path, NautilusInfoProvider* provider,
                                                           NautilusFileInfo* file, GClosure* complete) {
    auto* update = new Update{path, provider, NAUTILUS_FILE_INFO(g_object_ref(file)), g_closure_ref(complete)};
    open_[path].push_back(update);
    handles_.insert(update);
    return reinterpret_cast<NautilusOperationHandle*>(update);
}

void NautilusController::complete(Update* update, const std::optional<std::string>& identifier) {
    // No longer open, before the file manager hears of it (a cancel from its handler finds nothing).
    handles_.erase(update);
    if (identifier) {
        apply(update->file, *identifier);
        shown_[update->path] = *identifier;
    }
    nautilus_info_provider_update_complete_invoke(update->closure, update->provider,
                                                  reinterpret_cast<NautilusOperationHandle*>(update),
                                                  NAUTILUS_OPERATION_COMPLETE);
    g_closure_unref(update->closure);
    g_object_unref(update->file);
    delete update;
}

void NautilusController::completeOpen(const std::string& path, const std::optional<std::string>& identifier) {
    auto it = open_.find(path);
    if (it == open_.end()) return;
    auto updates = std::move(it->second);
    open_.erase(it);
    for (auto* update : updates) complete(update, identifier);
}

void NautilusController::cancel(NautilusOperationHandle* handle) {
    auto* target = reinterpret_cast<Update*>(handle);
    // Only a handle still open is looked into: one completed before has gone.
    if (!handles_.erase(target)) return;
    auto it = open_.find(target->path);
    if (it != open_.end()) {
        auto& updates = it->second;
        updates.erase(std::remove(updates.begin(), updates.end(), target), updates.end());
        if (updates.empty()) open_.erase(it);
    }
    // A cancelled update is never invoked: the file manager has let go of it.
    g_closure_unref(target->closure);
    g_object_unref(target->file);
    delete target;
}

void NautilusController::badgeRequestDropped(const URL& url) {
    if (auto path = url.path()) completeOpen(*path, std::nullopt);
}

void NautilusController::hostSilent() {
    std::vector<std::string> paths;
    for (const auto& [path, updates] : open_) paths.push_back(path);
    for (const auto& path : paths) completeOpen(path, std::nullopt);
}

void NautilusController::abandonAll() {
    for (auto& [path, updates] : open_)
        for (auto* update : updates) {
            g_closure_unref(update->closure);
            g_object_unref(update->file);
            delete update;
        }
    open_.clear();
    handles_.clear();
}

std::size_t NautilusController::openUpdates() const {
    std::size_t n = 0;
    for (const auto& [path, updates] : open_) n += updates.size();
    return n;
}

}  // namespace tesseloverlay::nautilus
