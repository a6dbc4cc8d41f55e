#pragma once
// The editor the plug-in lives in, and the controller the panel's actions go through. Both are set
// once per process by whoever loads the plug-in (the controller, tests).

#include <memory>

#include <tesseloverlay/RequestCommands.h>

#include "tesselsketchplugin/EditorHost.h"

namespace tesselsketchplugin {

// Refuses (false) an editor built against another version of the interface. Any thread.
bool installEditorHost(std::shared_ptr<EditorHost> host);
void uninstallEditorHost();
// None until one is installed. Any thread.
std::shared_ptr<EditorHost> editorHost();

// What the panel asks of the plug-in's controller.
class PanelController {
public:
    virtual ~PanelController();
    // Queues a request to the host application; returns at once.
    virtual void send(const tesseloverlay::RequestCommands& request) = 0;
    // The document command "sync".
    virtual void syncDocument(const std::shared_ptr<Document>& document) = 0;
};

void setPanelController(std::weak_ptr<PanelController> controller);
std::shared_ptr<PanelController> panelController();

}  // namespace tesselsketchplugin
