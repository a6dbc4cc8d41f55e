#include "tesselsketchplugin/PluginClient.h"

namespace tesselsketchplugin {

void PluginClient::timeout() {
    // The base would go on to `suicide`; the plug-in only tells its controller.
    if (auto delegate = std::dynamic_pointer_cast<PluginClientDelegate>(this->delegate())) delegate->clientDidTimeout();
}

}  // namespace tesselsketchplugin
