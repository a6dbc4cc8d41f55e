#pragma once
// The plug-in's end of the port: the shared client, with the plug-in's answer to a silent host and
// to the host's request to end the process (it never ends the editor).

#include <tesseloverlay/MachClient.h>

namespace tesselsketchplugin {

class PluginClientDelegate {
public:
    virtual ~PluginClientDelegate() = default;
    // On the main thread, at every silent heartbeat past the allowed count.
    virtual void clientDidTimeout() = 0;
};

// Sends with the base envelope as it is (no "host" key).
class PluginClient final : public tesseloverlay::MachClient {
public:
    using MachClient::MachClient;

    // Tells the delegate when it is a `PluginClientDelegate`; nothing else.
    void timeout() override;
    // The client lives inside the editor: nothing ends it.
    void suicide() override {}
};

}  // namespace tesselsketchplugin
