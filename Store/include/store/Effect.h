#pragma once
// Effects: work a reducer asks for besides changing the state. An effect receives a dispatch function
// of its action type; its method says when and where it runs.

#include <any>
#include <functional>
#include <memory>

#include <fundix/DispatchQueue.h>
#include <fundix/RunLoop.h>

#include "store/TypeInfo.h"

namespace store {

template <class A>
using Dispatcher = std::function<void(A)>;
template <class A>
using Effect = std::function<void(const Dispatcher<A>&)>;

// An effect of some action type, type-erased (it holds an `Effect<A>`).
struct AnyEffect {
    TypeId actionType = nullptr;
    std::any effect;

    template <class A>
    static AnyEffect of(Effect<A> effect) {
        return {typeId<A>(), std::any(std::move(effect))};
    }
    template <class A>
    const Effect<A>* as() const {
        return std::any_cast<Effect<A>>(&effect);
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
