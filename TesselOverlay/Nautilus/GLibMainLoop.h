#pragma once
// The client's main thread inside the file manager: blocks and descriptor watches run on a GLib
// main context (the file manager's default one).

#include <glib.h>

#include <map>
#include <mutex>

#include <tesseloverlay/MainLoop.h>

namespace tesseloverlay::nautilus {

class GLibMainLoop final : public MainLoop {
public:
    explicit GLibMainLoop(GMainContext* context = nullptr);
    ~GLibMainLoop() override;
    GLibMainLoop(const GLibMainLoop&) = delete;
    GLibMainLoop& operator=(const GLibMainLoop&) = delete;

    void post(std::function<void()> block) override;
    WatchId watch(int fd, std::function<void()> readable) override;
    void unwatch(WatchId id) override;

private:
    GMainContext* context_;
    std::mutex mutex_;
    std::map<WatchId, GSource*> watches_;
    WatchId nextId_ = 1;
};

}  // namespace tesseloverlay::nautilus
