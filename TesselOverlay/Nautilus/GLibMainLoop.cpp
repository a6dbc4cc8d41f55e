#include "GLibMainLoop.h"

#include <glib-unix.h>

#include <exception>
#include <memory>

namespace tesseloverlay::nautilus {

namespace {

using Block = std::function<void()>;

// No exception may leave a callback of the file manager's loop.
void runGuarded(const Block& block) {
    try {
        block();
    } catch (const std::exception& e) {
        g_warning("TesselOverlay: %s", e.what());
    } catch (...) {
        g_warning("TesselOverlay: unknown exception");
    }
}

gboolean runPosted(gpointer data) {
    runGuarded(*static_cast<Block*>(data));
    return G_SOURCE_REMOVE;
}

gboolean runReadable(gint, GIOCondition, gpointer data) {
    runGuarded(*static_cast<Block*>(data));
    return G_SOURCE_CONTINUE;
}

void deleteBlock(gpointer data) { delete static_cast<Block*>(data); }

}  // namespace

GLibMainLoop::GLibMainLoop(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {}

GLibMainLoop::~GLibMainLoop() {
    std::map<WatchId, GSource*> watches;
    {
        std::lock_guard lock(mutex_);
        watches.swap(watches_);
    }
    for (auto& [id, source] : watches) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    g_main_context_unref(context_);
}

void GLibMainLoop::post(std::function<void()> block) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runPosted, new Block(std::move(block)), deleteBlock);
    g_source_attach(source, context_);
    g_source_unref(source);
}

MainLoop::WatchId GLibMainLoop::watch(int fd, std::function<void()> readable) {
    GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(runReadable)),
                          new Block(std::move(readable)), deleteBlock);
    WatchId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        watches_[id] = source;
    }
    g_source_attach(source, context_);
    return id;
}

void GLibMainLoop::unwatch(WatchId id) {
    GSource* source = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(id);
        if (it == watches_.end()) return;
        source = it->second;
        watches_.erase(it);
    }
    g_source_destroy(source);
    g_source_unref(source);
}

}  // namespace tesseloverlay::nautilus
