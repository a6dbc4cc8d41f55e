#pragma once
// Reducer composition. A reducer is a plain function of an action and a mutating view of its state;
// `a | b` runs a then b (`<>`), and `child ^ lifter` (`^^`) registers the lifter and makes a parent
// reducer that runs the child reducer for the parent actions the lifter previews. Lifters also carry
// actions dispatched on a child store up to the root store, and effects of a child's action type up
// to the root's.
//
//     auto appReducer = Reducer<AppAction>(appOwnReducer)
//                     | Reducer<CounterAction>(counterReducer) ^ Pullback<AppAction, CounterAction>(
//                           &AppState::counter, casePath<AppAction, AppAction::counter>());

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/MutatingStore.h"
#include "store/Store.h"

namespace store {

// The type-erased face of a lifter.
class AnyLifter {
public:
    virtual ~AnyLifter() = default;
    virtual TypeId rootType() const = 0;        // parent state
    virtual TypeId valueType() const = 0;       // child state
    virtual TypeId rootActionType() const = 0;  // parent action
    virtual TypeId actionType() const = 0;      // child action
    virtual TypeId effectType() const = 0;      // child effect action
    // Lifts an action dispatched on a child store and dispatches it on the parent store.
    virtual void tryDispatch(const AnyAction& action, const AnyStore& store) const = 0;
    // Lifts a child effect to a parent effect; none when it is not one of the child's effects. `state`
    // is the child's state in place (null when there is none), of type `stateType` or its optional.
    virtual std::optional<AnyEffect> flatMapAny(const AnyEffect& effect, const void* state, TypeId stateType) const = 0;
    // The same for an effect that is used up: its carried action moves into the parent's.
    virtual std::optional<AnyEffect> flatMapAny(AnyEffect&& effect, const void* state, TypeId stateType) const = 0;
    virtual AnyStore anyParent(const AnyStore& store) const = 0;
};

using LifterRegistry = std::unordered_map<HashableType, std::vector<std::shared_ptr<const AnyLifter>>>;

// Adds a lifter under its child action type and, when different, its child effect type.
void registerLifter(std::shared_ptr<const AnyLifter> lifter);
// A snapshot of the process-wide registry.
std::shared_ptr<const LifterRegistry> registeredLifters();

namespace detail {
void reportWrongLiftedAction(TypeId expected, TypeId got);
void reportWrongLiftedStore(TypeId expected, TypeId got);
void reportWrongLiftedState();
}  // namespace detail

namespace detail {
// How a lifter turns a child effect into a parent effect. With one effect type on both sides the
// effect passes unchanged; with two, every lifter must say how (a lifter that does not is abstract,
// so making one does not compile, rather than dropping every effect it is given).
template <class AE, class BE, class ChildState>
class LifterEffects {
public:
    virtual ~LifterEffects() = default;
    virtual std::optional<Effect<AE>> flatMap(Effect<BE> effect, const ChildState& state) const = 0;
};
template <class E, class ChildState>
class LifterEffects<E, E, ChildState> {
public:
    virtual ~LifterEffects() = default;
    virtual std::optional<Effect<E>> flatMap(Effect<E> effect, const ChildState&) const { return effect; }
};
}  // namespace detail

template <Action A, Action B, Action AE = A, Action BE = B>
class Lifter : public AnyLifter, public detail::LifterEffects<AE, BE, typename B::StateType> {
public:
    using ParentAction = A;
    using ParentEffect = AE;
    using ChildAction = B;
    using ChildEffect = BE;
    using ParentState = typename A::StateType;
    using ChildState = typename B::StateType;

    virtual std::optional<std::pair<B, DispatchingMutatingStore<ChildState, BE>>> preview(
        const A& action, const DispatchingMutatingStore<ParentState, AE>& store) const = 0;
    // The child action inside `action` in place, with the child's view, for a lifter that can show it
    // without a copy (an update of many files carries them all); none otherwise, and then `preview`
    // is asked.
    virtual std::optional<std::pair<const B*, DispatchingMutatingStore<ChildState, BE>>> previewInPlace(
        const A&, const DispatchingMutatingStore<ParentState, AE>&) const {
        return std::nullopt;
    }
    virtual std::optional<std::pair<A, Store<ParentState>>> review(const B& action, const Store<ChildState>& store) const = 0;
    virtual Store<ParentState> parent(const Store<ChildState>& store) const { return store.template parent<ParentState>(); }

    TypeId rootType() const final { return typeId<ParentState>(); }
    TypeId valueType() const final { return typeId<ChildState>(); }
    TypeId rootActionType() const final { return typeId<A>(); }
    TypeId actionType() const final { return typeId<B>(); }
    TypeId effectType() const final { return typeId<BE>(); }

    void tryDispatch(const AnyAction& action, const AnyStore& store) const final {
        auto* child = action.as<B>();
        if (!child) return detail::reportWrongLiftedAction(typeId<B>(), action.type());
        std::optional<Store<ChildState>> childStore;
        if (store.valueType() == typeId<ChildState>() || store.valueType() == typeId<std::optional<ChildState>>())
            childStore.emplace(store.rootStore(), store.path());
        if (!childStore) return detail::reportWrongLiftedStore(typeId<ChildState>(), store.valueType());
        if (auto lifted = review(*child, *childStore)) lifted->second.dispatch(std::move(lifted->first));
    }

    std::optional<AnyEffect> flatMapAny(const AnyEffect& effect, const void* state, TypeId stateType) const final {
        return lift(effect, nullptr, state, stateType);
    }
    std::optional<AnyEffect> flatMapAny(AnyEffect&& effect, const void* state, TypeId stateType) const final {
        return lift(effect, effect.takeCarriedAction<BE>(), state, stateType);
    }
    // The parent action a child effect's carried action becomes, for a lifter whose `flatMap` only
    // embeds actions (so the two agree); none where `flatMap` has to see the effect as a function.
    virtual std::optional<AE> embedCarried(const BE&) const { return std::nullopt; }
    // The same, moving from the action (only when a parent action is returned).
    virtual std::optional<AE> embedCarriedMoving(BE&& action) const { return embedCarried(action); }

    AnyStore anyParent(const AnyStore& store) const final {
        if (auto child = store.template as<ChildState>()) return parent(*child);
        return store.getAnyParent(typeId<ParentState>());
    }

private:
    // `taken`: the effect's carried action when it may be moved from.
    std::optional<AnyEffect> lift(const AnyEffect& effect, BE* taken, const void* state, TypeId stateType) const {
        if (effect.actionType != typeId<BE>()) return std::nullopt;
        const ChildState* childState = childStateOf(state, stateType);
        if (!childState) return std::nullopt;
        // An effect that carries its action lifts without function objects where this lifter embeds
        // such actions.
        if (taken) {
            if (auto embedded = embedCarriedMoving(std::move(*taken))) return AnyEffect::dispatching<AE>(std::move(*embedded));
        } else if (const BE* action = effect.carriedAction<BE>()) {
            if (auto embedded = embedCarried(*action)) return AnyEffect::dispatching<AE>(std::move(*embedded));
        }
        auto parentEffect = this->flatMap(*effect.function<BE>(), *childState);
        if (!parentEffect) return std::nullopt;
        return AnyEffect::of<AE>(std::move(*parentEffect));
    }
    // The child's state in place, or null (reported) when `state` is none or of another type.
    static const ChildState* childStateOf(const void* state, TypeId stateType) {
        const ChildState* childState = nullptr;
        if (state && stateType == typeId<ChildState>())
            childState = static_cast<const ChildState*>(state);
        else if (state && stateType->isOptional() && stateType->wrapped == typeId<ChildState>())
            childState = static_cast<const ChildState*>(stateType->unwrap(state));
        if (!childState) detail::reportWrongLiftedState();
        return childState;
    }
};

// The lifter of one key path and two case paths.
template <Action A, Action B, Action AE = A, Action BE = B>
class Pullback final : public Lifter<A, B, AE, BE> {
public:
    using ParentState = typename A::StateType;
    using ChildState = typename B::StateType;

    Pullback(KeyPath<ParentState, ChildState> value, CasePath<A, B> action, CasePath<AE, BE> effect)
        : valuePath_(std::move(value)), actionPath_(std::move(action)), effectPath_(std::move(effect)) {}
    Pullback(KeyPath<ParentState, ChildState> value, CasePath<A, B> action)
        requires std::is_same_v<AE, BE>
        : Pullback(std::move(value), std::move(action), CasePath<AE, BE>::identity()) {}
    // Effects of the child's own action type embed into the parent's as its actions do.
    Pullback(KeyPath<ParentState, ChildState> value, CasePath<A, B> action)
        requires(!std::is_same_v<AE, BE> && std::is_same_v<AE, A> && std::is_same_v<BE, B>)
        : valuePath_(std::move(value)), actionPath_(action), effectPath_(std::move(action)) {}

    std::optional<std::pair<B, DispatchingMutatingStore<ChildState, BE>>> preview(
        const A& action, const DispatchingMutatingStore<ParentState, AE>& store) const override {
        auto child = actionPath_.extract(action);
        if (!child) return std::nullopt;
        return std::pair<B, DispatchingMutatingStore<ChildState, BE>>(std::move(*child), childView(store));
    }
    std::optional<std::pair<const B*, DispatchingMutatingStore<ChildState, BE>>> previewInPlace(
        const A& action, const DispatchingMutatingStore<ParentState, AE>& store) const override {
        const B* child = actionPath_.view ? actionPath_.view(action) : nullptr;
        if (!child) return std::nullopt;
        return std::pair<const B*, DispatchingMutatingStore<ChildState, BE>>(child, childView(store));
    }
    std::optional<std::pair<A, Store<ParentState>>> review(const B& action, const Store<ChildState>& store) const override {
        Store<std::optional<ChildState>> optionalStore(store.rootStore(), store.path());
        return std::pair<A, Store<ParentState>>(actionPath_.embed(action), optionalStore.unwrapped().template parent<ParentState>());
    }
    std::optional<AE> embedCarried(const BE& action) const override { return effectPath_.embed(action); }
    std::optional<AE> embedCarriedMoving(BE&& action) const override { return effectPath_.embed(std::move(action)); }
    std::optional<Effect<AE>> flatMap(Effect<BE> effect, const ChildState&) const override {
        auto embed = effectPath_.embed;
        return Effect<AE>([effect = std::move(effect), embed](const Dispatcher<AE>& dispatch) {
            // The child's effect may keep its dispatcher and call it later, from another thread (a
            // loader's operation handler): the lifted dispatcher owns a copy, never a reference.
            effect([dispatch, embed](BE action) { dispatch(embed(std::move(action))); });
        });
    }

private:
    DispatchingMutatingStore<ChildState, BE> childView(const DispatchingMutatingStore<ParentState, AE>& store) const {
        return DispatchingMutatingStore<ChildState, BE>(store.store(), store.path().appending(valuePath_.components()));
    }

    KeyPath<ParentState, ChildState> valuePath_;
    CasePath<A, B> actionPath_;
    CasePath<AE, BE> effectPath_;
};

// A reducer of action A whose view dispatches effects of E.
template <Action A, Action E = A>
class Reducer {
public:
    using ActionType = A;
    using EffectType = E;
    using State = typename A::StateType;
    using Function = std::function<void(const A& action, DispatchingMutatingStore<State, E> state)>;

    template <class F>
        requires std::is_invocable_v<F&, const A&, DispatchingMutatingStore<State, E>>
    Reducer(F f) : f_(std::move(f)) {}  // NOLINT: plain functions are reducers

    void operator()(const A& action, DispatchingMutatingStore<State, E> state) const { f_(action, std::move(state)); }

    // `<>`: runs the left reducer, then the right one, with the same action and view.
    friend Reducer operator|(Reducer left, Reducer right) {
        return Reducer([l = std::move(left.f_), r = std::move(right.f_)](const A& action, DispatchingMutatingStore<State, E> state) {
            l(action, state);
            r(action, state);
        });
    }

private:
    Function f_;
};

// `^^`: registers the lifter and returns the parent reducer.
template <Action B, Action BE, class L>
    requires std::is_base_of_v<Lifter<typename L::ParentAction, B, typename L::ParentEffect, BE>, L>
Reducer<typename L::ParentAction, typename L::ParentEffect> operator^(Reducer<B, BE> child, L lifter) {
    using A = typename L::ParentAction;
    using AE = typename L::ParentEffect;
    auto shared = std::make_shared<const L>(std::move(lifter));
    registerLifter(shared);
    return Reducer<A, AE>([shared, child = std::move(child)](const A& action, DispatchingMutatingStore<typename A::StateType, AE> state) {
        if (auto inPlace = shared->previewInPlace(action, state)) return child(*inPlace->first, std::move(inPlace->second));
        if (auto preview = shared->preview(action, state)) child(preview->first, std::move(preview->second));
    });
}

}  // namespace store
