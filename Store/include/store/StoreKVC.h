#pragma once
// Value types take part in key-value coding by naming their keys: a static `kvcKeyPath(key)` maps a
// key string to a key path (`kvcKey(&T::member)`), and a `KVCDispatching` type also names the
// action that sets a member, so writes through a store object are dispatches, never direct changes.
//
//     struct Progress {
//         double fractionCompleted = 0;
//         static std::optional<KVCKeyPath> kvcKeyPath(std::string_view key) {
//             if (key == "fractionCompleted") return kvcKey(&Progress::fractionCompleted);
//             return std::nullopt;
//         }
//     };

#include <any>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <vector>

#include "store/Action.h"
#include "store/Boxed.h"
#include "store/KeyPath.h"
#include "store/KeyValueObject.h"

namespace store {

class AnyStore;
struct KVCType;

// A key of a key-value type: its key path and the member's type.
struct KVCKeyPath {
    AnyKeyPath keyPath;        // rooted at the conforming type
    const KVCType* valueType;  // the member's type, an optional unwrapped
    TypeId memberType;         // the member's own type
};

template <class T>
concept StoreKVC = requires(std::string_view key) {
    { T::kvcKeyPath(key) } -> std::same_as<std::optional<KVCKeyPath>>;
};

// A key-value type with derived keys names, for each, the key paths whose changes change it
// (`kvcKeyPathsAffecting`, asked with a key path of one component, answering key paths rooted at the
// type): a root store registers every observer of a path through such a key at those paths too, so
// it is told of writes there, whichever way it observes (a lens, a publisher, a store object).
//
//     static std::optional<KVCKeyPath> kvcKeyPath(std::string_view key) {
//         if (key == "isDone") return kvcComputed<Task>("isDone", [](const Task& t) { return t.fraction >= 1; });
//         ...
//     }
//     static std::vector<AnyKeyPath> kvcKeyPathsAffecting(const AnyKeyPath& keyPath) {
//         if (keyPath == kvcKeyPath("isDone")->keyPath) return {kvcKey(&Task::fraction).keyPath};
//         return {};
//     }
template <class T>
concept KVCDependentKeys = StoreKVC<T> && requires(const AnyKeyPath& keyPath) {
    { T::kvcKeyPathsAffecting(keyPath) } -> std::same_as<std::vector<AnyKeyPath>>;
};

// `setValueAction(keyPath, value)`: the action that sets the member (the value holds the member's type).
template <class T>
concept KVCDispatching = StoreKVC<T> && requires(const AnyKeyPath& keyPath, const std::any& value) {
    typename T::KVCDispatchingAction;
    { T::setValueAction(keyPath, value) } -> std::same_as<std::optional<typename T::KVCDispatchingAction>>;
};

// What the key-value layer knows of a value type, captured where the type is named.
struct KVCType {
    TypeId type;
    TypeId optionalType;  // the optional of `type`
    // StoreKVC: the conformance's own answer for a key; null for other types.
    std::optional<KVCKeyPath> (*keyPathForKey)(std::string_view key);
    // KVCDispatching: the setting action; null for other types.
    std::optional<AnyAction> (*setValueAction)(const AnyKeyPath& keyPath, const std::any& value);
    // The object form of a value held as T or as an optional T.
    KVValue (*objectForm)(const std::any& value);
    // A handed-in value as the type (wrapped in an optional when asked); none when it does not convert.
    std::optional<std::any> (*fromObject)(const KVValue& value, bool asOptional);
};

namespace detail {

template <class T>
struct BridgesToJson : std::bool_constant<std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || std::is_same_v<T, fundix::Json>> {};
template <class T>
struct BridgesToJson<std::vector<T>> : BridgesToJson<T> {};
template <class T>
struct BridgesToJson<std::set<T>> : BridgesToJson<T> {};
template <class V>
struct BridgesToJson<std::map<std::string, V>> : BridgesToJson<V> {};

template <class M>
struct MemberValue {
    using type = M;
};
template <class M>
struct MemberValue<std::optional<M>> {
    using type = M;
};

template <class T>
const T* heldValue(const std::any& value) {
    if (auto* t = std::any_cast<T>(&value)) return t;
    if (auto* o = std::any_cast<std::optional<T>>(&value)) return *o ? &**o : nullptr;
    return nullptr;
}

// A value whose encoding is one plain value (an enumeration's raw value) is handed out as that JSON
// value, as numbers and texts are; a record is wrapped, so its keys answer from its encoding.
KVValue encodedForm(fundix::Json encoded);

template <class T>
KVValue objectForm(const std::any& value) {
    const T* v = heldValue<T>(value);
    if (!v) return {};
    if constexpr (std::is_convertible_v<T, std::shared_ptr<KeyValueObject>>)
        return KVValue(std::shared_ptr<KeyValueObject>(*v));
    else if constexpr (BridgesToJson<T>::value)
        return KVValue(fundix::toJson(*v));
    else if constexpr (fundix::Encodable<T>)
        return encodedForm(fundix::toJson(*v));
    else
        return KVValue(std::make_shared<ValueWrapper>(std::nullopt));
}

template <class T>
std::optional<std::any> fromObject(const KVValue& value, bool asOptional) {
    if (value.isNone()) return asOptional ? std::optional<std::any>(std::any(std::optional<T>())) : std::nullopt;
    if constexpr (fundix::Decodable<T>) {
        if (auto* json = value.json()) {
            try {
                T decoded = fundix::fromJson<T>(*json);
                return asOptional ? std::any(std::optional<T>(std::move(decoded))) : std::any(std::move(decoded));
            } catch (const fundix::DecodingError&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// A boxed key-value type answers its value's keys through the box: the key paths gain the box's
// component in front, and setting actions get them without it.
template <class A>
std::optional<KVCKeyPath> boxedKeyPath(std::string_view key) {
    auto kp = A::kvcKeyPath(key);
    if (!kp) return kp;
    auto through = boxed<A>().components();
    through.insert(through.end(), kp->keyPath.components.begin(), kp->keyPath.components.end());
    kp->keyPath = AnyKeyPath{std::move(through), typeId<fundix::Box<A>>(), kp->keyPath.valueType};
    return kp;
}

template <class A>
std::optional<AnyAction> boxedSetValueAction(const AnyKeyPath& keyPath, const std::any& value) {
    if (keyPath.components.empty()) return std::nullopt;
    AnyKeyPath inner{std::vector<ComponentPtr>(keyPath.components.begin() + 1, keyPath.components.end()), typeId<A>(), keyPath.valueType};
    auto action = A::setValueAction(inner, value);
    if (!action) return std::nullopt;
    return AnyAction(std::move(*action));
}

}  // namespace detail

namespace detail {
// The key lookup in a key-value type: its own key path for the key; else, for "self" and "value", the
// whole value; else none, reported as a key the type does not register.
std::optional<KVCKeyPath> lookUpKeyPath(std::string_view key, const KVCType& type);
// The write of a value at a key path of a store whose value type (`type`) names its setting action:
// the value converted to the member's type, the setting action made and dispatched on the store.
// A value that does not convert, or an action of another state type, is reported and nothing is set.
void setKVCValue(const AnyStore& store, const KVCType& type, const KVValue& value, const KVCKeyPath& keyPath);
}  // namespace detail

template <class T>
const KVCType& kvcType() {
    static const KVCType type = [] {
        KVCType t{typeId<T>(), typeId<std::optional<T>>(), nullptr, nullptr, &detail::objectForm<T>, &detail::fromObject<T>};
        if constexpr (StoreKVC<T>) t.keyPathForKey = &T::kvcKeyPath;
        if constexpr (fundix::IsBox<T>::value) {
            using A = typename fundix::IsBox<T>::Boxed;
            if constexpr (StoreKVC<A>) t.keyPathForKey = &detail::boxedKeyPath<A>;
            if constexpr (KVCDispatching<A>) t.setValueAction = &detail::boxedSetValueAction<A>;
        }
        if constexpr (KVCDispatching<T>)
            t.setValueAction = [](const AnyKeyPath& keyPath, const std::any& value) -> std::optional<AnyAction> {
                auto action = T::setValueAction(keyPath, value);
                if (!action) return std::nullopt;
                return AnyAction(std::move(*action));
            };
        return t;
    }();
    return type;
}

// The key of a member.
template <class T, class M>
KVCKeyPath kvcKey(M T::*member) {
    return {KeyPath<T, M>(member).erased(), &kvcType<typename detail::MemberValue<M>::type>(), typeId<M>()};
}

// The key of a value computed from the record on every read (read-only; see KVCDependentKeys).
// `compute` is a function or a lambda without captures.
template <class T, class F>
KVCKeyPath kvcComputed(std::string tag, F compute) {
    using V = std::remove_cvref_t<std::invoke_result_t<F&, const T&>>;
    V (*function)(const T&) = compute;
    return {KeyPath<T, V>::computed(std::move(tag), function).erased(), &kvcType<typename detail::MemberValue<V>::type>(), typeId<V>()};
}

}  // namespace store
