#pragma once
// The host's repository manager, when it has one.

#include <memory>

#include <ravelin/Ravelin.h>

#include "marbrel/ContextProtocol.h"

namespace marbrel {

class RepoContext : public virtual ContextProtocol {
public:
    // Read anew each time it is needed; none when the host has no repository manager.
    virtual std::shared_ptr<ravelin::Ravelin> repositoryManager() const = 0;
};

}  // namespace marbrel
