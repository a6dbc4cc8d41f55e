#pragma once
// Effects: work a reducer asks for besides changing the state. An effect receives a dispatch function
// of its action type; its method says when and where it runs.

#include <any>
#include <functional>
#include <memory>
#include <optional>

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
struct AnyEffect {
    TypeId actionType = nullptr;
    std::any effect;   // Effect<A>; empty when the effect carries its action
    std::any carried;  // A: the one action the effect dispatches

    template <class A>
    static AnyEffect of(Effect<A> effect) {
        return {typeId<A>(), std::any(std::move(effect)), {}};
    }
    template <class A>
    static AnyEffect dispatching(A action) {
        return {typeId<A>(), {}, std::any(std::move(action))};
    }
    // The action an effect of A carries; null for a function effect or another type.
    template <class A>
    const A* carriedAction() const {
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
