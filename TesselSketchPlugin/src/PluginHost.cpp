#include "tesselsketchplugin/PluginHost.h"

#include <mutex>

namespace tesselsketchplugin {

namespace {
std::mutex hostMutex;
std::shared_ptr<EditorHost> installedHost;
std::weak_ptr<PanelController> installedController;
}  // namespace

bool installEditorHost(std::shared_ptr<EditorHost> host) {
    if (host && host->interfaceVersion() != kEditorHostInterfaceVersion) return false;
    std::lock_guard lock(hostMutex);
    installedHost = std::move(host);
    return true;
}

void uninstallEditorHost() {
    std::shared_ptr<EditorHost> released;  // let go outside the lock
    std::lock_guard lock(hostMutex);
    released = std::move(installedHost);
}

std::shared_ptr<EditorHost> editorHost() {
    std::lock_guard lock(hostMutex);
    return installedHost;
}

PanelController::~PanelController() = default;

void setPanelController(std::weak_ptr<PanelController> controller) {
    std::lock_guard lock(hostMutex);
    installedController = std::move(controller);
}

std::shared_ptr<PanelController> panelController() {
    std::lock_guard lock(hostMutex);
    return installedController.lock();
}

}  // namespace tesselsketchplugin
