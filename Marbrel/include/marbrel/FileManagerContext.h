#pragma once
// The host's file-system service, the same service the state core's reducers are given.

#include <tesselcore/Folders/FileManagerService.h>

#include "marbrel/ContextProtocol.h"

namespace marbrel {

class FileManagerContext : public virtual ContextProtocol {
public:
    virtual tesselcore::FileManagerServicePtr fileManager() const = 0;
};

}  // namespace marbrel
