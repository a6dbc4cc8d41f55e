#pragma once
// Effects: work a reducer asks for besides changing the state. An effect receives a dispatch function
// of its action type; its method says when and where it runs.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <fundix/DispatchQueue.h>
#include <fundix/RunLoop.h>

#include "store/TypeInfo.h"

namespace store {

template <class A>
using Dispatcher = std::function<void(A)>;
template <class A>
using Effect = std::function<void(const Dispatcher<A>&)>;

// An effect of some action type, type-erased. Most effects only dispatch one action: those carry the
// action itself, so that scheduling, lifting and running them makes no function objects; the others
// hold an `Effect<A>`.
//
// A carried action may also be lent: the effect then points at an action its maker owns, for as long
// as the call it is handed to runs (a view schedules the action it was given that way, so an effect
// lifted to the root is boxed once, as the root's action, and never as the child's). Whoever keeps
// the effect beyond that call owns it first (`own`); a copy of a lent effect owns its action.
struct AnyEffect {
    TypeId actionType = nullptr;
    std::any effect;   // Effect<A>; empty when the effect carries its action
    std::any carried;  // A: the one action the effect dispatches, owned

    AnyEffect() = default;
    AnyEffect(TypeId type, std::any function, std::any action)
        : actionType(type), effect(std::move(function)), carried(std::move(action)) {}
    AnyEffect(const AnyEffect& other)
        : actionType(other.actionType), effect(other.effect), carried(other.lent_ ? other.lentCopy_(other.lent_) : other.carried) {}
    AnyEffect(AnyEffect&& other) noexcept
        : actionType(other.actionType),
          effect(std::move(other.effect)),
          carried(std::move(other.carried)),
          lent_(std::exchange(other.lent_, nullptr)),
          lentCopy_(other.lentCopy_),
          lentTake_(other.lentTake_) {}
    AnyEffect& operator=(const AnyEffect& other) {
        if (this != &other) *this = AnyEffect(other);
        return *this;
    }
    AnyEffect& operator=(AnyEffect&& other) noexcept {
        actionType = other.actionType;
        effect = std::move(other.effect);
        carried = std::move(other.carried);
        lent_ = std::exchange(other.lent_, nullptr);
        lentCopy_ = other.lentCopy_;
        lentTake_ = other.lentTake_;
        return *this;
    }

    template <class A>
    static AnyEffect of(Effect<A> effect) {
        return {typeId<A>(), std::any(std::move(effect)), {}};
    }
    template <class A>
    static AnyEffect dispatching(const std::type_identity_t<A>& action) {
        return {typeId<A>(), {}, std::any(action)};
    }
    template <class A>
    static AnyEffect dispatching(std::type_identity_t<A>&& action) {
        return {typeId<A>(), {}, std::any(std::move(action))};
    }
    // An effect that dispatches `action`, lent: the caller keeps it alive for the call the effect is
    // handed to, and may find it moved from afterwards.
    template <class A>
    static AnyEffect lending(A& action) {
        AnyEffect e;
        e.actionType = typeId<A>();
        e.lent_ = &action;
        e.lentCopy_ = [](void* a) { return std::any(*static_cast<const A*>(a)); };
        e.lentTake_ = [](void* a) { return std::any(std::move(*static_cast<A*>(a))); };
        return e;
    }
    // Makes a lent action the effect's own (moved from its maker's); nothing for any other effect.
    void own() {
        if (!lent_) return;
        carried = lentTake_(std::exchange(lent_, nullptr));
    }
    bool isLent() const { return lent_ != nullptr; }

    // The action an effect of A carries; null for a function effect or another type.
    template <class A>
    const A* carriedAction() const {
        if (lent_) return actionType == typeId<A>() ? static_cast<const A*>(lent_) : nullptr;
        return std::any_cast<A>(&carried);
    }
    // The same, to be moved from by whoever consumes the effect.
    template <class A>
    A* takeCarriedAction() {
        if (lent_) return actionType == typeId<A>() ? static_cast<A*>(lent_) : nullptr;
        return std::any_cast<A>(&carried);
    }
    // Runs an effect of A with `dispatch`; false when it is not one.
    template <class A>
    bool run(const Dispatcher<A>& dispatch) const {
        if (const A* action = carriedAction<A>()) {
            dispatch(*action);
            return true;
        }
        const auto* function = std::any_cast<Effect<A>>(&effect);
        if (function) (*function)(dispatch);
        return function != nullptr;
    }
    // An effect of A as a function of a dispatcher (one is made for a carried action); none for
    // another type.
    template <class A>
    std::optional<Effect<A>> function() const {
        if (const A* action = carriedAction<A>()) return Effect<A>([action = *action](const Dispatcher<A>& dispatch) { dispatch(action); });
        if (const auto* function = std::any_cast<Effect<A>>(&effect)) return *function;
        return std::nullopt;
    }

private:
    void* lent_ = nullptr;
    std::any (*lentCopy_)(void*) = nullptr;
    std::any (*lentTake_)(void*) = nullptr;
};

class EffectDispatchMethod {
public:
    enum class Kind { async, on, now, inCurrentScope, syncAfter, defaultBackground, mainOrAsync };

    // After the notification, submitted to the queue.
    static EffectDispatchMethod async(fundix::DispatchQueuePtr queue) { return {Kind::async, std::move(queue), {}}; }
    // After the notification: at once on the main thread for the main run loop, else performed by it.
    static EffectDispatchMethod on(std::shared_ptr<fundix::RunLoop> runLoop) { return {Kind::on, {}, std::move(runLoop)}; }
    // At once, inside the running dispatch.
    static EffectDispatchMethod now() { return {Kind::now}; }
    // When the reducer run that scheduled it returns, inside the running dispatch.
    static EffectDispatchMethod inCurrentScope() { return {Kind::inCurrentScope}; }
    // After the notification, at once on the dispatching thread.
    static EffectDispatchMethod syncAfter() { return {Kind::syncAfter}; }
    // After the notification, on the root store's own background queue.
    static EffectDispatchMethod defaultBackground() { return {Kind::defaultBackground}; }
    // After the notification: at once on the main thread, else later on the main run loop.
    static EffectDispatchMethod mainOrAsync() { return {Kind::mainOrAsync}; }

    Kind kind() const { return kind_; }
    const fundix::DispatchQueuePtr& queue() const { return queue_; }
    const std::shared_ptr<fundix::RunLoop>& runLoop() const { return runLoop_; }

    friend bool operator==(const EffectDispatchMethod&, const EffectDispatchMethod&) = default;

private:
    EffectDispatchMethod(Kind kind, fundix::DispatchQueuePtr queue = {}, std::shared_ptr<fundix::RunLoop> runLoop = {})
        : kind_(kind), queue_(std::move(queue)), runLoop_(std::move(runLoop)) {}
    Kind kind_;
    fundix::DispatchQueuePtr queue_;
    std::shared_ptr<fundix::RunLoop> runLoop_;
};

// The methods that run after the commit.
class DelayedEffectDispatchMethod {
public:
    static DelayedEffectDispatchMethod async(fundix::DispatchQueuePtr queue) {
        return DelayedEffectDispatchMethod(EffectDispatchMethod::async(std::move(queue)));
    }
    static DelayedEffectDispatchMethod on(std::shared_ptr<fundix::RunLoop> runLoop) {
        return DelayedEffectDispatchMethod(EffectDispatchMethod::on(std::move(runLoop)));
    }
    static DelayedEffectDispatchMethod syncAfter() { return DelayedEffectDispatchMethod(EffectDispatchMethod::syncAfter()); }
    static DelayedEffectDispatchMethod defaultBackground() {
        return DelayedEffectDispatchMethod(EffectDispatchMethod::defaultBackground());
    }
    static DelayedEffectDispatchMethod mainOrAsync() { return DelayedEffectDispatchMethod(EffectDispatchMethod::mainOrAsync()); }

    operator const EffectDispatchMethod&() const { return method_; }  // NOLINT: each case maps to its namesake
    const EffectDispatchMethod& method() const { return method_; }
    friend bool operator==(const DelayedEffectDispatchMethod&, const DelayedEffectDispatchMethod&) = default;

private:
    explicit DelayedEffectDispatchMethod(EffectDispatchMethod m) : method_(std::move(m)) {}
    EffectDispatchMethod method_;
};

}  // namespace store
