#pragma once
// The outcome of an operation: a value or an error.
#include <variant>

#include "fundix/Error.h"

namespace fundix {

// The value of operations that produce none.
struct Unit {
    friend bool operator==(Unit, Unit) { return true; }
};

template <class T>
class OperationResult {
public:
    static OperationResult success(T value) { return OperationResult(std::in_place_index<0>, std::move(value)); }
    static OperationResult failure(Error error) { return OperationResult(std::in_place_index<1>, std::move(error)); }

    bool isSuccess() const { return storage_.index() == 0; }
    const T* value() const { return std::get_if<0>(&storage_); }
    const Error* error() const { return std::get_if<1>(&storage_); }
    // The value, or the error thrown.
    const T& get() const {
        if (auto* e = error()) e->raise();
        return std::get<0>(storage_);
    }

private:
    template <std::size_t I, class V>
    OperationResult(std::in_place_index_t<I> index, V&& v) : storage_(index, std::forward<V>(v)) {}
    std::variant<T, Error> storage_;
};

}  // namespace fundix
