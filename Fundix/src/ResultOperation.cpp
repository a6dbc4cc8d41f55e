#include "fundix/ResultOperation.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <vector>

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

ChainSource::~ChainSource() {
    // The sources let go of while one is being let go of on this thread, in the order they came.
    thread_local std::vector<OperationPtr>* pending = nullptr;
    if (!source_) return;
    if (pending) {
        pending->push_back(std::move(source_));
        return;
    }
    std::vector<OperationPtr> waiting;
    pending = &waiting;
    waiting.push_back(std::move(source_));
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        OperationPtr next = std::move(waiting[i]);
        next.reset();  // may add further sources to `waiting`
    }
    pending = nullptr;
}

}  // namespace detail
}  // namespace fundix
