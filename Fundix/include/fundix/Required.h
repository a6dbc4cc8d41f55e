#pragma once
// A factory argument without a default. As a member of an argument record it must be named in the
// call: a call that leaves it out does not compile, instead of quietly taking an empty value.
//
//     struct NewBranch { fundix::Required<ProjectId> projectId; ...; fundix::Required<std::optional<Commit>> origin; };
//     makeBranch({.projectId = id, ..., .origin = std::nullopt});   // without .projectId or .origin: no build
//
// It takes whatever converts to its value, and a braced list of a container's elements
// (`.branches = {main, feature}`), but never an empty list `{}`: that is what an argument left out
// gets. An empty value is named (`std::vector<Item>()`), an absent optional too (`std::nullopt`).

#include <concepts>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace fundix {

namespace detail {
struct NoElement {};
template <class T>
struct RequiredElement {
    using type = NoElement;
};
template <class T>
    requires requires { typename T::value_type; }
struct RequiredElement<T> {
    using type = typename T::value_type;
};
}  // namespace detail

template <class T>
class Required {
public:
    using Value = T;
    using Element = typename detail::RequiredElement<T>::type;

    // Declared so that `{}`, and so an argument left out, picks it and fails.
    Required() = delete;
    Required(T value) : value_(std::move(value)) {}
    template <class U>
        requires(!std::same_as<std::remove_cvref_t<U>, Required> && !std::same_as<std::remove_cvref_t<U>, T> &&
                 std::convertible_to<U, T>)
    Required(U&& value) : value_(std::forward<U>(value)) {}
    Required(std::initializer_list<Element> elements)
        requires std::constructible_from<T, std::initializer_list<Element>>
        : value_(elements) {}

    T& operator*() & { return value_; }
    const T& operator*() const& { return value_; }
    T&& operator*() && { return std::move(value_); }
    T* operator->() { return &value_; }
    const T* operator->() const { return &value_; }

private:
    T value_;
};

}  // namespace fundix
