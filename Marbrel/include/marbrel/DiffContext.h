#pragma once
// The host's diff service.

#include <memory>

#include "marbrel/ContextProtocol.h"
#include "marbrel/DiffManagerProtocol.h"

namespace marbrel {

class DiffContext : public virtual ContextProtocol {
public:
    virtual std::shared_ptr<DiffManagerProtocol> diffManager() const = 0;
};

}  // namespace marbrel
