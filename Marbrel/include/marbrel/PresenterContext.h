#pragma once
// The host's presenter, read on the main queue only.

#include <memory>

#include "marbrel/ContextProtocol.h"
#include "marbrel/StackPresenter.h"

namespace marbrel {

class PresenterContext : public virtual ContextProtocol {
public:
    virtual std::shared_ptr<StackPresenter> presenter() const = 0;
};

}  // namespace marbrel
