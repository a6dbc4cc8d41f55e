#pragma once
// Type values: one static record per type with its unqualified name (as messages show it) and what
// the type-erased value walk needs of optionals. Names are explicit: a type gives its own through a
// static `typeName` member or a `STORE_TYPE_NAME` specialisation; compiler names are a last resort.

#include <any>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace store {

struct AnyKeyPath;

struct TypeInfo {
    std::string name;                 // unqualified, generic arguments included
    const std::type_info* cppType;    // identity
    const TypeInfo* wrapped;          // the wrapped type of an optional, else null
    // Optionals only: the wrapped value, or null when empty.
    const void* (*unwrap)(const void*);
    void* (*unwrapMutable)(void*);
    // A copy of the value, type-erased.
    std::any (*copy)(const void*);
    // Optionals only: an empty value of this type, and one holding a copy of a wrapped value.
    std::any (*empty)();
    std::any (*wrapCopy)(const void*);
    // A type with derived keys (a static `kvcKeyPathsAffecting`): the key paths, rooted at the type,
    // whose changes change the given one. Observers of a derived key are registered on those too.
    std::vector<AnyKeyPath> (*keyPathsAffecting)(const AnyKeyPath&);

    bool isOptional() const { return wrapped != nullptr; }
};

// A type value: compares and hashes by identity.
using TypeId = const TypeInfo*;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
    using Wrapped = T;
};
template <class T>
concept OptionalType = IsOptional<std::remove_cvref_t<T>>::value;

// The explicit name of a type. Specialise with STORE_TYPE_NAME or give the type a
// `static constexpr std::string_view typeName`.
template <class T, class = void>
struct TypeName {
    static std::string get();
};

namespace detail {
std::string fallbackTypeName(const std::type_info& type);
template <class T>
concept HasTypeName = requires { std::string_view(T::typeName); };
}  // namespace detail

template <class T, class Enable>
std::string TypeName<T, Enable>::get() {
    if constexpr (detail::HasTypeName<T>)
        return std::string(T::typeName);
    else
        return detail::fallbackTypeName(typeid(T));
}
template <class T>
struct TypeName<std::optional<T>> {
    static std::string get() { return "Optional<" + TypeName<T>::get() + ">"; }
};

#define STORE_TYPE_NAME(Type, Name)                  \
    template <>                                      \
    struct store::TypeName<Type> {                   \
        static std::string get() { return Name; }    \
    }

namespace detail {
template <class T>
const TypeInfo& makeTypeInfo();
}

template <class T>
TypeId typeId() {
    return &detail::makeTypeInfo<std::remove_cvref_t<T>>();
}

inline const std::string& typeName(TypeId type) { return type->name; }

namespace detail {
template <class T>
concept HasDependentKeys = requires { static_cast<std::vector<AnyKeyPath> (*)(const AnyKeyPath&)>(&T::kvcKeyPathsAffecting); };

template <class T>
const TypeInfo& makeTypeInfo() {
    static const TypeInfo info = [] {
        TypeInfo i{TypeName<T>::get(), &typeid(T), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        if constexpr (HasDependentKeys<T>) i.keyPathsAffecting = &T::kvcKeyPathsAffecting;
        if constexpr (std::is_copy_constructible_v<T>)
            i.copy = [](const void* p) -> std::any { return std::any(*static_cast<const T*>(p)); };
        if constexpr (OptionalType<T>) {
            using W = typename IsOptional<T>::Wrapped;
            i.wrapped = typeId<W>();
            i.unwrap = [](const void* p) -> const void* {
                auto& o = *static_cast<const T*>(p);
                return o ? static_cast<const void*>(&*o) : nullptr;
            };
            i.unwrapMutable = [](void* p) -> void* {
                auto& o = *static_cast<T*>(p);
                return o ? static_cast<void*>(&*o) : nullptr;
            };
            i.empty = []() -> std::any { return std::any(T{}); };
            if constexpr (std::is_copy_constructible_v<W>)
                i.wrapCopy = [](const void* p) -> std::any { return std::any(T(*static_cast<const W*>(p))); };
        }
        return i;
    }();
    return info;
}
}  // namespace detail

// A type value usable as a dictionary key.
struct HashableType {
    TypeId type;
    friend bool operator==(const HashableType&, const HashableType&) = default;
};

}  // namespace store

template <>
struct std::hash<store::HashableType> {
    std::size_t operator()(const store::HashableType& t) const noexcept { return std::hash<const void*>()(t.type); }
};

STORE_TYPE_NAME(bool, "Bool");
STORE_TYPE_NAME(int, "Int32");
STORE_TYPE_NAME(long, "Int");
STORE_TYPE_NAME(long long, "Int64");
STORE_TYPE_NAME(unsigned, "UInt32");
STORE_TYPE_NAME(unsigned long, "UInt");
STORE_TYPE_NAME(double, "Double");
STORE_TYPE_NAME(std::string, "String");
