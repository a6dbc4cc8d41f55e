#pragma once
// `Overload{f, g, ...}`: one callable made of several lambdas, for `std::visit` over a variant.

namespace fundix {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace fundix
