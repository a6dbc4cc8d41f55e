#pragma once
// Actions. An action enumeration is a struct whose cases are nested plain structs (their fields are
// the payload, in order) and one STORE_ACTION line that names the cases:
//
//     struct CounterAction {
//         struct increment {};
//         struct add { int amount; };
//         struct rename { std::string from; std::string to; };
//         STORE_ACTION(CounterAction, CounterState, increment, add, rename)
//     };
//     // in CounterAction.cpp, inside the action's namespace:
//     STORE_ACTION_DEFINE(CounterAction)
//
// The line gives the action its `StateType`, its `Name` enumeration (raw values: the case names), a
// converting constructor from each case, `as<Case>()`, `name()`, equality, the JSON encoding and
// `make(name, arguments)`, the decoding from a name and the payload values in order. The coding
// templates are instantiated once, in the .cpp file, by STORE_ACTION_DEFINE, and so are the variant's
// constructors, copies, moves and destructor: the converting constructor hands its case on there.
//
// A plain struct is an action too when one STORE_STRUCT_ACTION line names its members, every one of
// them, in declaration order:
//
//     struct MoveCursor {
//         std::string document;
//         int line = 0;
//         STORE_STRUCT_ACTION(MoveCursor, EditorState, document, line)
//     };
//     // in a .cpp file, inside the action's namespace:
//     STORE_STRUCT_ACTION_DEFINE(MoveCursor)
//
// It encodes as an object keyed by its member names ({"document":"a","line":3}), decodes from one
// (an optional member may be missing), compares member by member and is named by its type name.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <fundix/Coding.h>

#include "store/ActionKey.h"
#include "store/Reflect.h"
#include "store/TypeInfo.h"

namespace fundix {
template <class T>
class Box;
}

namespace store {

// The payload values of one action in order: the array under "args", or the one value under "arg".
class ActionArguments {
public:
    // `payload` is the action object's "args" array or "arg" value (single = true).
    ActionArguments(const fundix::Decoder& payload, bool single) : payload_(payload), single_(single) {}
    // An action without payload.
    ActionArguments() = default;

    template <class T>
    T next() {
        return nextValue().template decode<T>();
    }

private:
    // The next payload value, or the error of arguments at their end.
    fundix::Decoder nextValue();
    [[noreturn]] void throwAtEnd() const;
    std::optional<fundix::Decoder> payload_;
    bool single_ = false;
    std::size_t index_ = 0;
};

namespace detail {
template <class C, class V>
struct IsAlternativeOf : std::false_type {};
template <class C, class... Cs>
struct IsAlternativeOf<C, std::variant<Cs...>> : std::bool_constant<(std::is_same_v<C, Cs> || ...)> {};
template <class C, class V>
concept IsAlternative = IsAlternativeOf<std::remove_cvref_t<C>, V>::value;

// A case handed to an action's constructor, type-erased: its index among the cases, where it is, and
// whether it may be moved from. The action's own source builds the variant from it, so the variant's
// constructors are instantiated there once rather than in every source that makes an action.
struct CaseConstruction {
    std::size_t index;
    void* value;
    bool move;
};
template <class C, class V>
struct AlternativeIndex;
template <class C, class... Cs>
struct AlternativeIndex<C, std::variant<Cs...>> {
    static constexpr std::size_t value = [] {
        constexpr bool same[] = {std::is_same_v<C, Cs>...};
        for (std::size_t i = 0; i < sizeof...(Cs); ++i)
            if (same[i]) return i;
        return sizeof...(Cs);
    }();
};
template <class C, class V>
constexpr std::size_t alternativeIndex() {
    return AlternativeIndex<C, V>::value;
}
template <class Ref>
constexpr bool movesFrom() {
    return std::is_rvalue_reference_v<Ref> && !std::is_const_v<std::remove_reference_t<Ref>>;
}

// The names of a macro's name list ("a, b, c").
std::vector<std::string> splitNameList(std::string_view list);
// The coding of an action's case name: its bare text, read back as the index of exactly that text
// among `names`; another text is corrupted data, a value that is no text a type mismatch.
void encodeCaseName(fundix::Encoder& e, const std::string& name);
std::size_t decodeCaseName(const fundix::Decoder& d, const std::vector<std::string>& names, std::string_view typeName);
// The encoding error of a struct action's member that has no coding.
[[noreturn]] void throwUnencodableMember(const std::string& typeName, const std::string& member, const std::string& valueType);
}  // namespace detail

#define STORE_ACTION(Self, State, ...)                                                                           \
    using StateType = State;                                                                                     \
    using Variant = std::variant<__VA_ARGS__>;                                                                   \
    enum class Name { __VA_ARGS__ };                                                                             \
    static constexpr std::string_view typeName = #Self;                                                          \
    static constexpr std::string_view caseNameList = #__VA_ARGS__;                                               \
    Variant value;                                                                                               \
    template <class Case_>                                                                                       \
        requires ::store::detail::IsAlternative<Case_, Variant>                                                  \
    Self(Case_&& c)                                                                                              \
        : Self(::store::detail::CaseConstruction{::store::detail::alternativeIndex<std::remove_cvref_t<Case_>, Variant>(), \
                                                 const_cast<void*>(static_cast<const void*>(&c)),                \
                                                 ::store::detail::movesFrom<Case_&&>()}) {}                      \
    explicit Self(::store::detail::CaseConstruction construction);                                               \
    Self(const Self& other);                                                                                     \
    Self(Self&& other) noexcept(std::is_nothrow_move_constructible_v<Variant>);                                  \
    Self& operator=(const Self& other);                                                                          \
    Self& operator=(Self&& other) noexcept(std::is_nothrow_move_assignable_v<Variant>);                          \
    ~Self();                                                                                                     \
    template <class Case_>                                                                                       \
    const Case_* as() const {                                                                                    \
        return std::get_if<Case_>(&value);                                                                       \
    }                                                                                                            \
    template <class Case_>                                                                                       \
    bool is() const {                                                                                            \
        return std::holds_alternative<Case_>(value);                                                             \
    }                                                                                                            \
    Name name() const { return static_cast<Name>(value.index()); }                                               \
    static Self make(Name name, ::store::ActionArguments& arguments);                                            \
    /* A case name is coded as its bare text; any other text reads as corrupted data. */                        \
    friend void encodeJson(::fundix::Encoder& encoder, Name name);                                               \
    friend Name decodeJson(const ::fundix::Decoder& decoder, ::fundix::Tag<Name>);                              \
    friend void encodeJson(::fundix::Encoder& encoder, const Self& action);                                      \
    friend Self decodeJson(const ::fundix::Decoder& decoder, ::fundix::Tag<Self>);                               \
    friend bool operator==(const Self& a, const Self& b)

#define STORE_STRUCT_ACTION(Self, State, ...)                                                                    \
    using StateType = State;                                                                                     \
    static constexpr std::string_view typeName = #Self;                                                          \
    static constexpr std::string_view memberNameList = #__VA_ARGS__;                                             \
    auto tieMembers() const { return std::tie(__VA_ARGS__); }                                                    \
    auto tieMembers() { return std::tie(__VA_ARGS__); }                                                          \
    friend void encodeJson(::fundix::Encoder& encoder, const Self& action);                                      \
    friend Self decodeJson(const ::fundix::Decoder& decoder, ::fundix::Tag<Self>);                               \
    friend bool operator==(const Self& a, const Self& b)

// An action enumeration, declared with STORE_ACTION.
template <class A>
concept EnumAction = requires {
    typename A::StateType;
    typename A::Name;
    typename A::Variant;
} && fundix::Encodable<A>;

// A struct action, declared with STORE_STRUCT_ACTION.
template <class A>
concept StructAction = requires(const A& a) {
    typename A::StateType;
    std::string_view(A::memberNameList);
    a.tieMembers();
} && fundix::Encodable<A>;

// An action type: either of the two.
template <class A>
concept Action = EnumAction<A> || StructAction<A>;

// The case names of an action type, in declaration order (the raw values of its `Name`).
template <EnumAction A>
const std::vector<std::string>& caseNames() {
    static const std::vector<std::string> names = detail::splitNameList(A::caseNameList);
    return names;
}
template <EnumAction A>
const std::string& caseName(typename A::Name name) {
    return caseNames<A>()[static_cast<std::size_t>(name)];
}
template <EnumAction A>
const std::string& caseName(const A& action) {
    return caseName<A>(action.name());
}

// The keys of a struct action's members, in declaration order: their names.
template <StructAction A>
const std::vector<ActionKey>& memberKeys() {
    static const std::vector<ActionKey> keys = [] {
        std::vector<ActionKey> made;
        for (auto& name : detail::splitNameList(A::memberNameList)) made.emplace_back(std::move(name));
        return made;
    }();
    return keys;
}

// The name an action goes by in logs: its case name, or the type name of a struct action.
template <Action A>
const std::string& actionName(const A& action) {
    if constexpr (EnumAction<A>)
        return caseName(action);
    else
        return typeName(typeId<A>());
}

template <EnumAction A>
std::optional<typename A::Name> nameFromString(std::string_view text) {
    const auto& names = caseNames<A>();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<typename A::Name>(i);
    return std::nullopt;
}

// Reads an action enumeration: a bare case name, or "name" with "arg" or "args", through its `make`.
template <EnumAction A>
A decodeEnumAction(const fundix::Decoder& d) {
    if (d.json().is_string()) {
        auto name = nameFromString<A>(d.template decode<std::string>());
        if (!name) d.throwDataCorrupted("Unknown case of " + std::string(A::typeName));
        ActionArguments none;
        return A::make(*name, none);
    }
    auto text = d.template decode<std::string>(stringValue(ActionKey::name));
    auto name = nameFromString<A>(text);
    if (!name) d.nested(stringValue(ActionKey::name)).throwDataCorrupted("Unknown case of " + std::string(A::typeName));
    if (d.contains(stringValue(ActionKey::args))) {
        auto args = d.nested(stringValue(ActionKey::args));
        ActionArguments arguments(args, false);
        return A::make(*name, arguments);
    }
    if (d.contains(stringValue(ActionKey::arg))) {
        auto arg = d.nested(stringValue(ActionKey::arg));
        ActionArguments arguments(arg, true);
        return A::make(*name, arguments);
    }
    ActionArguments none;
    return A::make(*name, none);
}

// Reads an action in its encoded form: an enumeration as above, a struct action from the object of its
// members.
template <Action A>
A decodeAction(const fundix::Decoder& d) {
    if constexpr (StructAction<A>) {
        return d.template decode<A>();
    } else {
        return decodeEnumAction<A>(d);
    }
}

// The default action type of a state: its member `using DefaultAction = ...;`, or, for a state
// declared where its action cannot be named, a specialisation of this trait beside the action.
template <class S>
struct DefaultActionOf {};
template <class S>
    requires requires { typename S::DefaultAction; }
struct DefaultActionOf<S> {
    using type = typename S::DefaultAction;
};

// A state type with a default action type.
template <class S>
concept DefaultActionState = requires { typename DefaultActionOf<S>::type; };

// A boxed state takes the boxed state's default action.
template <DefaultActionState S>
struct DefaultActionOf<fundix::Box<S>> {
    using type = typename DefaultActionOf<S>::type;
};
template <DefaultActionState S>
using DefaultActionFor = typename DefaultActionOf<S>::type;

// An action of some type, type-erased: its type, its state type, its encoding and its value.
class AnyAction {
public:
    template <Action A>
    AnyAction(A action)  // NOLINT: any action converts
        : impl_(std::make_shared<Model<A>>(std::move(action))) {}

    TypeId type() const { return impl_->type(); }
    TypeId stateType() const { return impl_->stateType(); }
    // The action's name (`actionName`).
    const std::string& name() const { return impl_->name(); }
    void encode(fundix::Encoder& e) const { impl_->encode(e); }
    template <Action A>
    const A* as() const {
        return type() == typeId<A>() ? static_cast<const A*>(impl_->value()) : nullptr;
    }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual TypeId type() const = 0;
        virtual TypeId stateType() const = 0;
        virtual const std::string& name() const = 0;
        virtual void encode(fundix::Encoder& e) const = 0;
        virtual const void* value() const = 0;
    };
    template <class A>
    struct Model final : Concept {
        explicit Model(A a) : action(std::move(a)) {}
        TypeId type() const override { return typeId<A>(); }
        TypeId stateType() const override { return typeId<typename A::StateType>(); }
        const std::string& name() const override { return actionName(action); }
        void encode(fundix::Encoder& e) const override { encodeJson(e, action); }
        const void* value() const override { return &action; }
        A action;
    };
    std::shared_ptr<const Concept> impl_;
};

inline void encodeJson(fundix::Encoder& e, const AnyAction& a) { a.encode(e); }

// Embeds a value into one case of an enumeration and extracts it again. `view` shows the value inside
// its parent in place (null for another case); a case path that can only extract a copy leaves it
// empty.
template <class Parent, class Child>
struct CasePath {
    std::function<Parent(Child)> embed;
    std::function<std::optional<Child>(const Parent&)> extract;
    std::function<const Child*(const Parent&)> view;

    static CasePath identity()
        requires std::is_same_v<Parent, Child>
    {
        return {[](Child c) { return c; }, [](const Parent& p) { return std::optional<Child>(p); }, [](const Parent& p) { return &p; }};
    }
};

// The case path of a one-field case: `casePath<AppAction, AppAction::counter>()`.
template <class Parent, class Case>
auto casePath() {
    using Child = std::tuple_element_t<0, detail::FieldTypes<Case>>;
    static_assert(detail::fieldCount<Case>() == 1, "a case path needs a case with one field");
    return CasePath<Parent, Child>{
        [](Child child) { return Parent(Case{std::move(child)}); },
        [](const Parent& parent) -> std::optional<Child> {
            if (auto* c = parent.template as<Case>()) return std::get<0>(detail::tieFields(*c));
            return std::nullopt;
        },
        [](const Parent& parent) -> const Child* {
            if (auto* c = parent.template as<Case>()) return &std::get<0>(detail::tieFields(*c));
            return nullptr;
        }};
}

}  // namespace store
