#pragma once
// The host's side of the application layer: each service and operation of the layer is handed one
// context object, typed as the set of small protocols it needs, and reaches the host's services only
// through them. The base is virtual so that one host object can implement every protocol once.

namespace marbrel {

class ContextProtocol {
public:
    virtual ~ContextProtocol() = default;
};

// Declared for the host's own use; nothing in the layer reads them.
class FilterContext : public virtual ContextProtocol {};
class EnvironmentContext : public virtual ContextProtocol {};

}  // namespace marbrel
