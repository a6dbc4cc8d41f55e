#include "fundix/ResultOperation.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace fundix {

OperationPtr replicateOperation(const ResultOperationBase& operation) {
    auto* replicatable = dynamic_cast<const Replicatable*>(&operation);
    return replicatable ? replicatable->replicateBase() : nullptr;
}

namespace detail {

std::string typeName(const std::type_info& type) {
    if (type == typeid(std::string)) return "std::string";
    if (type == typeid(Unit)) return "Unit";
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                 std::free);
    std::string out = status == 0 && name ? name.get() : type.name();
    if (out.rfind("fundix::", 0) == 0) out.erase(0, 8);
    return out;
}

void onMain(std::function<void()> block) { DispatchQueue::main()->nowOrAsync(std::move(block)); }

}  // namespace detail
}  // namespace fundix
