#pragma once
// The coding and equality of actions declared with STORE_ACTION or STORE_STRUCT_ACTION. Include this
// only in the .cpp file that holds the action's STORE_ACTION_DEFINE or STORE_STRUCT_ACTION_DEFINE, so
// the templates are instantiated once per action.
//
// Encoding of an enumeration: a case without payload is its bare name; one value is {"name", "arg"};
// two or more (or one tuple of two or more) are {"name", "args": [...]}. A value that cannot be
// encoded is written as {"value", "error"} and the remaining values are still written.
//
// Encoding of a struct action: an object with one entry per member, in the order the macro names
// them. A member that cannot be encoded fails the whole encoding: a struct has no place for a
// replacement that a reader could tell from a value.

#include <optional>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <fundix/Coding.h>

#include "store/Action.h"

namespace store::detail {

template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::bool_constant<(sizeof...(T) >= 2)> {};
template <class A, class B>
struct IsTuple<std::pair<A, B>> : std::true_type {};

// The generic code an action file instantiates is kept to what depends on the case types: a table of
// one small function per case for each of encoding, equality and decoding, and a writer per payload
// type. Building the JSON, catching a value that cannot be encoded and the replacement written for it
// are compiled once, in the store (one action file with nested actions compiled in seconds more when
// each payload value went through a type-erased copy and the encoding was inlined into a visitor).

// Writes one payload value through the coding layer; a type without coding raises the encoding error
// of a value that has none.
using PayloadWriter = void (*)(fundix::Encoder&, const void*);
[[noreturn]] void throwValueWithoutCoding(const std::type_info& type);

template <class T>
void writePayloadValue(fundix::Encoder& e, const void* value) {
    if constexpr (fundix::Encodable<T>)
        e.encode(*static_cast<const T*>(value));
    else
        throwValueWithoutCoding(typeid(T));
}

struct PayloadValue {
    const void* value;
    PayloadWriter write;
};
template <class T>
PayloadValue payloadValue(const T& value) {
    return {&value, &writePayloadValue<T>};
}

void encodeReplacement(fundix::Json& target, const fundix::EncodingError& error);
// The value's JSON into `target`, or its replacement when it cannot be encoded.
void encodePayloadValue(fundix::Json& target, PayloadValue value);
template <class T>
void encodePayloadValue(fundix::Json& target, const T& value) {
    encodePayloadValue(target, payloadValue(value));
}
// A case's encoding: the bare name without values, {"name", "arg"} for one (`single`), else
// {"name", "args"}.
void encodeCasePayload(fundix::Encoder& e, const std::string& name, const PayloadValue* values, std::size_t count, bool single);

template <class Fields>
void encodeArgs(fundix::Encoder& e, const std::string& name, const Fields& fields) {
    std::apply(
        [&](const auto&... f) {
            const PayloadValue values[] = {payloadValue(f)...};
            encodeCasePayload(e, name, values, sizeof...(f), false);
        },
        fields);
}

template <class Case>
void encodeCase(fundix::Encoder& e, const std::string& name, const Case& c) {
    auto fields = tieFields(c);
    constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
    if constexpr (n == 0) {
        encodeCasePayload(e, name, nullptr, 0, false);
    } else if constexpr (n == 1) {
        using Only = std::remove_cvref_t<std::tuple_element_t<0, decltype(fields)>>;
        if constexpr (IsTuple<Only>::value) {
            encodeArgs(e, name, std::get<0>(fields));
        } else {
            const PayloadValue value = payloadValue(std::get<0>(fields));
            encodeCasePayload(e, name, &value, 1, true);
        }
    } else {
        encodeArgs(e, name, fields);
    }
}

// The case held by a variant that is known to hold it.
template <std::size_t I, class V>
const auto& heldCase(const V& v) {
    return *std::get_if<I>(&v);
}
[[noreturn]] void throwValuelessAction(const std::string& typeName);

template <class A, std::size_t I>
void encodeCaseAt(fundix::Encoder& e, const typename A::Variant& v) {
    encodeCase(e, caseNames<A>()[I], heldCase<I>(v));
}
template <class A, std::size_t... I>
void encodeActionCase(fundix::Encoder& e, const typename A::Variant& v, std::index_sequence<I...>) {
    using Function = void (*)(fundix::Encoder&, const typename A::Variant&);
    static constexpr Function table[] = {&encodeCaseAt<A, I>...};
    table[v.index()](e, v);
}

template <class A>
void encodeAction(fundix::Encoder& e, const A& action) {
    if (action.value.valueless_by_exception()) throwValuelessAction(std::string(A::typeName));
    encodeActionCase<A>(e, action.value, std::make_index_sequence<std::variant_size_v<typename A::Variant>>{});
}

// Whether a value has an equality: a list or an optional only when its elements have one (their
// `==` is declared for every element type, and fails only when used).
template <class T>
struct HasEquality : std::bool_constant<requires(const T& a, const T& b) {
    { a == b } -> std::convertible_to<bool>;
}> {};
template <class T, class Allocator>
struct HasEquality<std::vector<T, Allocator>> : HasEquality<T> {};
template <class T>
struct HasEquality<std::optional<T>> : HasEquality<T> {};

template <class T>
concept EqualityComparable = HasEquality<T>::value;

template <class T>
bool valuesEqual(const T& a, const T& b) {
    if constexpr (EqualityComparable<T>) {
        return a == b;
    } else if constexpr (fundix::Encodable<T>) {
        return fundix::toJson(a) == fundix::toJson(b);
    } else {
        return false;  // closures and other values without equality never compare equal
    }
}

template <class Fields, std::size_t... I>
bool fieldsEqual(const Fields& a, const Fields& b, std::index_sequence<I...>) {
    return (valuesEqual(std::get<I>(a), std::get<I>(b)) && ...);
}

template <class A, std::size_t I>
bool casesEqualAt(const typename A::Variant& a, const typename A::Variant& b) {
    auto fa = tieFields(heldCase<I>(a));
    auto fb = tieFields(heldCase<I>(b));
    return fieldsEqual(fa, fb, std::make_index_sequence<std::tuple_size_v<decltype(fa)>>{});
}
template <class A, std::size_t... I>
bool actionCasesEqual(const typename A::Variant& a, const typename A::Variant& b, std::index_sequence<I...>) {
    using Function = bool (*)(const typename A::Variant&, const typename A::Variant&);
    static constexpr Function table[] = {&casesEqualAt<A, I>...};
    return table[a.index()](a, b);
}

template <class A>
bool actionsEqual(const A& a, const A& b) {
    if (a.value.index() != b.value.index()) return false;
    if (a.value.valueless_by_exception()) return true;
    return actionCasesEqual<A>(a.value, b.value, std::make_index_sequence<std::variant_size_v<typename A::Variant>>{});
}

template <class V, std::size_t I>
V variantAt(void* value, bool move) {
    using Case = std::variant_alternative_t<I, V>;
    auto* c = static_cast<Case*>(value);
    if (move) return V(std::in_place_index<I>, std::move(*c));
    return V(std::in_place_index<I>, *static_cast<const Case*>(c));
}
template <class V, std::size_t... I>
V variantFrom(const CaseConstruction& construction, std::index_sequence<I...>) {
    using Function = V (*)(void*, bool);
    static constexpr Function table[] = {&variantAt<V, I>...};
    return table[construction.index](construction.value, construction.move);
}
template <class V>
V variantFrom(const CaseConstruction& construction) {
    return variantFrom<V>(construction, std::make_index_sequence<std::variant_size_v<V>>{});
}

[[noreturn]] void throwUndecodableCase(const std::string& typeName, const std::string& caseName);

template <class Fields>
struct AllDecodable;
template <class... F>
struct AllDecodable<std::tuple<F...>> : std::bool_constant<(fundix::Decodable<F> && ...)> {};

template <class Case, class Fields = FieldTypes<Case>>
struct CaseDecoder;
template <class Case, class... F>
struct CaseDecoder<Case, std::tuple<F...>> {
    static Case decode(ActionArguments& args) { return Case{args.template next<F>()...}; }
};

template <class A, std::size_t I>
A decodeCaseAt(ActionArguments& args) {
    using Case = std::variant_alternative_t<I, typename A::Variant>;
    if constexpr (AllDecodable<FieldTypes<Case>>::value)
        return A(CaseDecoder<Case>::decode(args));
    else
        throwUndecodableCase(std::string(A::typeName), caseNames<A>()[I]);
}
template <class A, std::size_t... I>
A decodeActionCase(std::size_t index, ActionArguments& args, std::index_sequence<I...>) {
    using Function = A (*)(ActionArguments&);
    static constexpr Function table[] = {&decodeCaseAt<A, I>...};
    return table[index](args);
}

// The case at `index` (at least I) read from its payload values.
template <class A, std::size_t I = 0>
A decodeCase(std::size_t index, ActionArguments& args) {
    constexpr std::size_t count = std::variant_size_v<typename A::Variant>;
    if (index < I || index >= count) throwUndecodableCase(std::string(A::typeName), "#" + std::to_string(index));
    return decodeActionCase<A>(index, args, std::make_index_sequence<count>{});
}

// Struct actions.

template <class A, class T>
void encodeMember(fundix::Encoder& e, const ActionKey& key, const T& value) {
    if constexpr (fundix::Encodable<T>)
        e.encode(stringValue(key), value);
    else
        throwUnencodableMember(typeName(typeId<A>()), std::string(stringValue(key)), TypeName<T>::get());
}

template <class A>
void encodeStructAction(fundix::Encoder& e, const A& action) {
    e.makeObject();
    const auto& keys = memberKeys<A>();
    std::size_t i = 0;
    std::apply([&](const auto&... m) { (encodeMember<A>(e, keys[i++], m), ...); }, action.tieMembers());
}

// An optional member may be missing or null; any other member must be present.
template <class T>
struct MemberDecodable : std::bool_constant<fundix::Decodable<T>> {};
template <class T>
struct MemberDecodable<std::optional<T>> : std::bool_constant<fundix::Decodable<T>> {};

template <class T>
T decodeMember(const fundix::Decoder& d, const ActionKey& key) {
    if constexpr (OptionalType<T>)
        return d.template decodeIfPresent<typename IsOptional<T>::Wrapped>(stringValue(key));
    else
        return d.template decode<T>(stringValue(key));
}

template <class Members>
struct AllMembersDecodable;
template <class... M>
struct AllMembersDecodable<std::tuple<M...>> : std::bool_constant<(MemberDecodable<M>::value && ...)> {};

template <class A>
using MemberTypes = typename DecayTuple<decltype(std::declval<A&>().tieMembers())>::type;

// Whether the macro names every stored member of a plain struct, in declaration order (a forgotten
// one would be neither written nor read). Up to eight members the order is checked by type; structs
// with constructors cannot be counted and are taken on trust.
template <class A>
constexpr bool namesEveryMemberInOrder() {
    constexpr std::size_t named = std::tuple_size_v<MemberTypes<A>>;
    if constexpr (!std::is_aggregate_v<A>) {
        return true;
    } else if constexpr (fieldCount<A, named + 1>() != named) {
        return false;
    } else if constexpr (named <= 8) {
        return std::is_same_v<FieldTypes<A>, MemberTypes<A>>;
    } else {
        return true;
    }
}

[[noreturn]] void throwMembersOutOfOrder(const fundix::Decoder& d, const std::string& typeName);

// Built in one piece from the decoded members (a member without a default, such as an action
// enumeration, leaves no other way). Members of one type in swapped places pass the type check of
// the macro, so the places are compared here.
template <class A, std::size_t... I>
A constructFromMembers(const fundix::Decoder& d, std::index_sequence<I...>) {
    const auto& keys = memberKeys<A>();
    A action{decodeMember<std::tuple_element_t<I, MemberTypes<A>>>(d, keys[I])...};
    auto declared = tieFields(action);
    auto named = action.tieMembers();
    if (!((static_cast<const void*>(&std::get<I>(declared)) == static_cast<const void*>(&std::get<I>(named))) && ...))
        throwMembersOutOfOrder(d, typeName(typeId<A>()));
    return action;
}

template <class A>
A decodeStructAction(const fundix::Decoder& d) {
    constexpr std::size_t count = std::tuple_size_v<MemberTypes<A>>;
    if constexpr (!AllMembersDecodable<MemberTypes<A>>::value) {
        d.throwDataCorrupted("The action " + typeName(typeId<A>()) + " cannot be decoded.");
    } else if constexpr (std::is_default_constructible_v<A>) {
        d.requireObject();
        A action{};
        const auto& keys = memberKeys<A>();
        std::size_t i = 0;
        std::apply([&](auto&... m) { ((m = decodeMember<std::remove_cvref_t<decltype(m)>>(d, keys[i++])), ...); },
                   action.tieMembers());
        return action;
    } else if constexpr (std::is_aggregate_v<A> && count <= 8) {
        d.requireObject();
        return constructFromMembers<A>(d, std::make_index_sequence<count>{});
    } else {
        d.throwDataCorrupted("The action " + typeName(typeId<A>()) + " cannot be decoded.");
    }
}

template <class A>
bool structActionsEqual(const A& a, const A& b) {
    auto right = b.tieMembers();
    return std::apply(
        [&](const auto&... l) { return std::apply([&](const auto&... r) { return (valuesEqual(l, r) && ...); }, right); },
        a.tieMembers());
}

}  // namespace store::detail

#define STORE_STRUCT_ACTION_DEFINE(Self)                                                               \
    static_assert(::store::detail::namesEveryMemberInOrder<Self>(),                                     \
                  "STORE_STRUCT_ACTION must name every member of " #Self " in declaration order");      \
    void encodeJson(::fundix::Encoder& encoder, const Self& action) { ::store::detail::encodeStructAction(encoder, action); } \
    Self decodeJson(const ::fundix::Decoder& decoder, ::fundix::Tag<Self>) {                           \
        return ::store::detail::decodeStructAction<Self>(decoder);                                     \
    }                                                                                                  \
    bool operator==(const Self& a, const Self& b) { return ::store::detail::structActionsEqual(a, b); }

#define STORE_ACTION_DEFINE(Self)                                                                      \
    Self::Self(::store::detail::CaseConstruction construction)                                         \
        : value(::store::detail::variantFrom<Self::Variant>(construction)) {}                          \
    Self::Self(const Self&) = default;                                                                 \
    Self::Self(Self&&) noexcept(std::is_nothrow_move_constructible_v<Self::Variant>) = default;       \
    Self& Self::operator=(const Self&) = default;                                                      \
    Self& Self::operator=(Self&&) noexcept(std::is_nothrow_move_assignable_v<Self::Variant>) = default; \
    Self::~Self() = default;                                                                           \
    void encodeJson(::fundix::Encoder& encoder, const Self& action) { ::store::detail::encodeAction(encoder, action); } \
    bool operator==(const Self& a, const Self& b) { return ::store::detail::actionsEqual(a, b); }      \
    Self decodeJson(const ::fundix::Decoder& decoder, ::fundix::Tag<Self>) { return ::store::decodeAction<Self>(decoder); } \
    Self Self::make(Self::Name name, ::store::ActionArguments& arguments) {                            \
        return ::store::detail::decodeCase<Self>(static_cast<std::size_t>(name), arguments);           \
    }                                                                                                  \
    void encodeJson(::fundix::Encoder& encoder, Self::Name name) {                                     \
        ::store::detail::encodeCaseName(encoder, ::store::caseName<Self>(name));                       \
    }                                                                                                  \
    Self::Name decodeJson(const ::fundix::Decoder& decoder, ::fundix::Tag<Self::Name>) {               \
        return static_cast<Self::Name>(::store::detail::decodeCaseName(decoder, ::store::caseNames<Self>(), Self::typeName)); \
    }
