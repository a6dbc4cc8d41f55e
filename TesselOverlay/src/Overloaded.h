#pragma once
// A visitor made of lambdas, one per alternative: std::visit(Overloaded{[](const A&) {}, ...}, value).

namespace tesseloverlay {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace tesseloverlay
