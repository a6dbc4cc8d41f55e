#pragma once
// `RootStore<A>`: one state value under a read-write lock and the dispatch cycle of the action type
// A. A dispatch runs the middleware on the caller's thread, takes the write lock, runs the reducer
// with a view of the whole state (nested dispatches of `now` and `inCurrentScope` effects join it),
// releases the lock, notifies every affected observer once (shallowest first) and then runs the
// remaining effects. The cycle lives in the non-template `RootStoreEngine`; the template adds the
// typed reducer and middleware.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fundix/RWLock.h>

#include "store/MutatingStore.h"
#include "store/Store.h"

namespace store {

namespace detail {
struct ObserverNode;
struct MutationSet;
struct EntryCopies;
}  // namespace detail

class RootStoreEngine : public AnyRootStore {
public:
    ~RootStoreEngine() override;

    TypeId stateType() const final { return stateType_; }
    void addObserver(const std::shared_ptr<AnyStoreObserver>& observer, const std::vector<StorePath>& paths,
                     const std::vector<StorePath>& nestedPaths) final;
    void read(const StorePath& path, LockedStores locked, bool fromStore,
              fundix::FunctionRef<void(const void* value, TypeId type)> sink) const final;
    void mutate(const StorePath& path, TypeId valueType, fundix::FunctionRef<void(void* value, bool& unchanged)> body) final;
    void mutateEntries(const StorePath& path, TypeId valueType, const std::vector<ComponentPtr>& keys,
                       fundix::FunctionRef<void(void* value, bool& unchanged)> body) final;
    void enqueue(AnyEffect effect, const EffectDispatchMethod& method) final;
    bool isMutating() const final { return mutationSet_.load() != nullptr; }

    // The root store's own serial background queue ("RootStore<Action>.dispatchQueue").
    const fundix::DispatchQueuePtr& dispatchQueue() const { return dispatchQueue_; }
    // Whether the calling thread is inside a dispatch of this root store.
    bool isDispatchingOnThisThread() const;

    // Test seam: effects that would run after the commit go to `handler` instead.
    using AfterCommitHandler = std::function<void(const EffectDispatchMethod& method, const AnyEffect& effect)>;
    void setAfterCommitHandler(AfterCommitHandler handler);
    // Test seam: effects of another action type than the root's go to `handler` as they are
    // scheduled, whatever their method, instead of being lifted.
    void setForeignEffectHandler(AfterCommitHandler handler);
    bool takeForeignEffect(const AnyEffect& effect, const EffectDispatchMethod& method) final;

protected:
    RootStoreEngine(TypeId stateType, TypeId actionType, bool isNested);

    virtual const void* statePointer() const = 0;
    virtual void* mutableStatePointer() = 0;
    // Calls a typed effect with the nested (inside the dispatch) or the full dispatch function. The
    // effect is used up: an action it carries is moved on.
    virtual void runEffect(AnyEffect& effect, bool nested) = 0;

    // The locked step of a full dispatch; `reduce` runs the nested chain with the action.
    void performDispatch(fundix::FunctionRef<void()> reduce);
    // Around each reducer run, outer or nested: its start, then at its end the effects it scheduled
    // `inCurrentScope`, in order.
    void beginReducerRun();
    void runInScopeEffects();

private:
    struct WriteScope;
    struct WriteCollector;
    void write(const StorePath& path, TypeId valueType, const std::vector<ComponentPtr>* keys,
               fundix::FunctionRef<void(void* value, bool& unchanged)> body);
    void captureNewValues(detail::MutationSet& set);
    void notify(detail::MutationSet& set);
    void runAfterCommit(detail::MutationSet& set);
    void removeReference(const std::shared_ptr<detail::ObserverNode>& node, const void* reference);
    bool writablePath(const StorePath& path, TypeId valueType) const;

    TypeId stateType_;
    bool isNested_;
    mutable fundix::RWLock lock_;
    std::shared_ptr<detail::ObserverNode> observers_;
    std::atomic<detail::MutationSet*> mutationSet_{nullptr};
    fundix::DispatchQueuePtr dispatchQueue_;
    std::vector<std::function<void()>> deferredRemovals_;  // guarded by the write lock
    // The observed entries' values the last write compared, for the next write (guarded by the write lock).
    std::vector<detail::EntryCopies> lastCopies_;
    AfterCommitHandler afterCommit_;
    AfterCommitHandler foreignEffects_;
};

template <Action A>
class RootStore final : public RootStoreEngine {
public:
    using State = typename A::StateType;
    using Reducer = std::function<void(const A& action, DispatchingMutatingStore<State, A> state)>;
    // Given a dispatch function (re-entering the chain from the top) and a state reader, returns
    // the step that takes the next step of the chain.
    using Middleware = std::function<std::function<Dispatcher<A>(Dispatcher<A> next)>(
        Dispatcher<A> dispatch, std::function<std::optional<State>()> getState)>;

    static std::shared_ptr<RootStore> make(State state, Reducer reducer, std::vector<Middleware> middleware = {},
                                           bool isNested = false) {
        auto store = std::shared_ptr<RootStore>(new RootStore(std::move(state), std::move(reducer), isNested));
        store->buildChains(middleware);
        return store;
    }

    // A full dispatch: middleware, then the locked step.
    void dispatchAction(A action) { dispatchFunction_(std::move(action)); }
    // The whole state, under the read lock.
    State state() const { return this->template value<State>(StorePath()); }

    bool canHandle(TypeId actionType, const StorePath&) const override { return actionType == typeId<A>(); }
    TypeId rootActionType() const override { return typeId<A>(); }
    void dispatch(const AnyAction& action, const StorePath&) override {
        if (auto* a = action.as<A>()) return dispatchAction(*a);
        detail::report("Store/RootStore", __LINE__, "Trying to dispatch wrong type of Action");
    }

private:
    RootStore(State state, Reducer reducer, bool isNested)
        : RootStoreEngine(typeId<State>(), typeId<A>(), isNested), val_(std::move(state)), reduce_(std::move(reducer)) {}

    const void* statePointer() const override { return &val_; }
    void* mutableStatePointer() override { return &val_; }

    void buildChains(const std::vector<Middleware>& middleware) {
        std::weak_ptr<RootStore> weak = std::static_pointer_cast<RootStore>(shared_from_this());
        Dispatcher<A> full = [weak](A action) {
            if (auto self = weak.lock()) self->performDispatch([&] { self->unsafeDispatch(action); });
        };
        Dispatcher<A> nested = [weak](A action) {
            if (auto self = weak.lock()) self->unsafeDispatch(action);
        };
        hasMiddleware_ = !middleware.empty();
        dispatchFunction_ = chain(middleware, full, weak, false);
        unsafeDispatchFunction_ = chain(middleware, nested, weak, true);
    }

    static Dispatcher<A> chain(const std::vector<Middleware>& middleware, Dispatcher<A> start, const std::weak_ptr<RootStore>& weak,
                               bool nested) {
        Dispatcher<A> reenter = [weak, nested](A action) {
            if (auto self = weak.lock()) (nested ? self->unsafeDispatchFunction_ : self->dispatchFunction_)(std::move(action));
        };
        std::function<std::optional<State>()> getState = [weak, nested]() -> std::optional<State> {
            auto self = weak.lock();
            if (!self) return std::nullopt;
            if (nested) return self->val_;
            return self->state();
        };
        for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) start = (*it)(reenter, getState)(start);
        return start;
    }

    void unsafeDispatch(const A& action) {
        DispatchingMutatingStore<State, A> view(shared_from_this(), StorePath());
        beginReducerRun();
        reduce_(action, view);
        runInScopeEffects();
    }

    void runEffect(AnyEffect& effect, bool nested) override {
        if (effect.actionType != typeId<A>()) return;
        if (A* action = effect.takeCarriedAction<A>()) {
            const bool inside = nested && isDispatchingOnThisThread();
            // Without middleware the dispatch functions lead straight to the reducers, which are
            // handed the carried action in place.
            if (!hasMiddleware_ && inside)
                unsafeDispatch(*action);
            else if (!hasMiddleware_)
                performDispatch([&] { unsafeDispatch(*action); });
            else if (inside)
                unsafeDispatchFunction_(std::move(*action));
            else
                dispatchFunction_(std::move(*action));
        } else if (nested) {
            std::weak_ptr<RootStore> weak = std::static_pointer_cast<RootStore>(shared_from_this());
            // Called later (outside the dispatch that handed it out), it makes a full dispatch.
            effect.run<A>([weak](A action) {
                auto s = weak.lock();
                if (!s) return;
                if (s->isDispatchingOnThisThread())
                    s->unsafeDispatchFunction_(std::move(action));
                else
                    s->dispatchFunction_(std::move(action));
            });
        } else {
            auto self = std::static_pointer_cast<RootStore>(shared_from_this());
            effect.run<A>([self](A action) { self->dispatchFunction_(std::move(action)); });
        }
    }

    State val_;
    Reducer reduce_;
    Dispatcher<A> dispatchFunction_;
    Dispatcher<A> unsafeDispatchFunction_;
    bool hasMiddleware_ = false;
};

template <class T>
template <Action A>
Store<T> Store<T>::make(T state, typename RootStore<A>::Reducer reducer, std::vector<typename RootStore<A>::Middleware> middleware) {
    static_assert(std::is_same_v<typename A::StateType, T>);
    return Store<T>(RootStore<A>::make(std::move(state), std::move(reducer), std::move(middleware)), StorePath());
}

}  // namespace store
