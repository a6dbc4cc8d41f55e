#pragma once
// Observers: the record behind every observation of the state. Root stores keep them weakly under
// the paths they watch; the code that asked for the observation holds the observer as its token.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fundix/DispatchQueue.h>
#include <fundix/Observing.h>
#include <fundix/RWLock.h>
#include <fundix/RunLoop.h>

namespace store {

class AnyRootStore;
// Root stores whose locks the caller already holds.
using LockedStores = std::span<const AnyRootStore* const>;

// An observation token: invalidating it, or releasing its last reference, ends the observation.
using Observing = fundix::Observing;
using ObservingToken = std::shared_ptr<Observing>;

struct StoreObservingOptions {
    std::int64_t rawValue = 0;

    static const StoreObservingOptions initial;   // deliver the current value at registration
    static const StoreObservingOptions retained;  // the observer keeps itself alive until invalidated
    static const StoreObservingOptions newValue;  // changes carry the new value
    static const StoreObservingOptions oldValue;  // changes carry the old value

    constexpr bool contains(StoreObservingOptions o) const { return (rawValue & o.rawValue) == o.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool isSubset(StoreObservingOptions of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isSuperset(StoreObservingOptions of) const { return of.isSubset(*this); }
    constexpr bool isStrictSubset(StoreObservingOptions of) const { return isSubset(of) && rawValue != of.rawValue; }
    constexpr bool isStrictSuperset(StoreObservingOptions of) const { return of.isStrictSubset(*this); }
    constexpr bool isDisjoint(StoreObservingOptions with) const { return (rawValue & with.rawValue) == 0; }
    // Adds the options; true when some of them were not there yet.
    constexpr bool insert(StoreObservingOptions o) {
        bool added = !contains(o);
        rawValue |= o.rawValue;
        return added;
    }
    // Takes the options out; those of them that were there, none when none was.
    constexpr std::optional<StoreObservingOptions> remove(StoreObservingOptions o) {
        StoreObservingOptions removed{rawValue & o.rawValue};
        rawValue &= ~o.rawValue;
        return removed.isEmpty() ? std::nullopt : std::optional<StoreObservingOptions>(removed);
    }
    // Adds the options; those of them that were there already, none when none was.
    constexpr std::optional<StoreObservingOptions> update(StoreObservingOptions with) {
        StoreObservingOptions present{rawValue & with.rawValue};
        rawValue |= with.rawValue;
        return present.isEmpty() ? std::nullopt : std::optional<StoreObservingOptions>(present);
    }
    constexpr StoreObservingOptions& operator|=(StoreObservingOptions o) { return *this = {rawValue | o.rawValue}; }
    constexpr StoreObservingOptions& operator&=(StoreObservingOptions o) { return *this = {rawValue & o.rawValue}; }
    constexpr StoreObservingOptions& operator^=(StoreObservingOptions o) { return *this = {rawValue ^ o.rawValue}; }
    constexpr StoreObservingOptions& operator-=(StoreObservingOptions o) { return *this = {rawValue & ~o.rawValue}; }
    friend constexpr StoreObservingOptions operator|(StoreObservingOptions a, StoreObservingOptions b) {
        return {a.rawValue | b.rawValue};
    }
    friend constexpr StoreObservingOptions operator&(StoreObservingOptions a, StoreObservingOptions b) {
        return {a.rawValue & b.rawValue};
    }
    friend constexpr StoreObservingOptions operator-(StoreObservingOptions a, StoreObservingOptions b) {
        return {a.rawValue & ~b.rawValue};
    }
    friend constexpr StoreObservingOptions operator^(StoreObservingOptions a, StoreObservingOptions b) {
        return {a.rawValue ^ b.rawValue};
    }
    friend constexpr bool operator==(StoreObservingOptions, StoreObservingOptions) = default;
};
inline constexpr StoreObservingOptions StoreObservingOptions::initial{1};
inline constexpr StoreObservingOptions StoreObservingOptions::retained{2};
inline constexpr StoreObservingOptions StoreObservingOptions::newValue{4};
inline constexpr StoreObservingOptions StoreObservingOptions::oldValue{8};

// How changes reach an observer's callback.
class StoreObservingDispatchMethod {
public:
    enum class Kind { sync, async, runLoop, mainOrAsync, none };

    // At once on the notifying thread without a queue; else on the queue, waiting for it.
    static StoreObservingDispatchMethod sync(fundix::DispatchQueuePtr queue = {}) { return {Kind::sync, std::move(queue)}; }
    static StoreObservingDispatchMethod async(fundix::DispatchQueuePtr queue) { return {Kind::async, std::move(queue)}; }
    static StoreObservingDispatchMethod runLoop(std::shared_ptr<fundix::RunLoop> runLoop, std::vector<fundix::RunLoopMode> modes) {
        return {Kind::runLoop, {}, std::move(runLoop), std::move(modes)};
    }
    // At once on the main thread, else later on it.
    static StoreObservingDispatchMethod mainOrAsync(std::vector<fundix::RunLoopMode> modes = {fundix::RunLoopMode::defaultMode}) {
        return {Kind::mainOrAsync, {}, {}, std::move(modes)};
    }
    static StoreObservingDispatchMethod none() { return {Kind::none}; }

    Kind kind() const { return kind_; }
    const fundix::DispatchQueuePtr& queue() const { return queue_; }
    const std::shared_ptr<fundix::RunLoop>& loop() const { return runLoop_; }
    const std::vector<fundix::RunLoopMode>& modes() const { return modes_; }
    friend bool operator==(const StoreObservingDispatchMethod&, const StoreObservingDispatchMethod&) = default;

private:
    StoreObservingDispatchMethod(Kind kind, fundix::DispatchQueuePtr queue = {}, std::shared_ptr<fundix::RunLoop> runLoop = {},
                                 std::vector<fundix::RunLoopMode> modes = {})
        : kind_(kind), queue_(std::move(queue)), runLoop_(std::move(runLoop)), modes_(std::move(modes)) {}
    Kind kind_;
    fundix::DispatchQueuePtr queue_;
    std::shared_ptr<fundix::RunLoop> runLoop_;
    std::vector<fundix::RunLoopMode> modes_;
};

// A change on its way to an observer (a StoreChange<T, V>, type-erased).
using AnyStoreChange = std::any;

class AnyStoreObserver;

// A root store's reference to an observer, one per registration: it never keeps the observer alive.
class AnyStoreObservingRef {
public:
    virtual ~AnyStoreObservingRef() = default;
    // The observer, or none once it is gone.
    virtual std::shared_ptr<AnyStoreObserver> observer() const = 0;
};

class AnyStoreObserver : public Observing, public std::enable_shared_from_this<AnyStoreObserver> {
public:
    // Reads the observed value; empty when there is none.
    using GetValue = std::function<std::any(LockedStores locked)>;

    AnyStoreObserver(StoreObservingDispatchMethod queue, StoreObservingOptions options, GetValue getValue);
    ~AnyStoreObserver() override;
    AnyStoreObserver(const AnyStoreObserver&) = delete;
    AnyStoreObserver& operator=(const AnyStoreObserver&) = delete;

    // Stops deliveries and takes the observer off its root stores.
    void invalidate() override;

    const StoreObservingDispatchMethod& queue() const { return queue_; }
    StoreObservingOptions options() const;
    void setOptions(StoreObservingOptions options);
    std::any getValue(LockedStores locked) const { return getValue_(locked); }

    // The number of components of the path of the store the observer was made for.
    virtual std::int64_t depth() const { return 0; }
    // The change record for recorded old and new values (empty: not recorded).
    virtual AnyStoreChange makeChange(const std::any& oldValue, const std::any& newValue) const = 0;
    // A new weak reference to this observer, as a root store files it at each registration.
    virtual std::shared_ptr<AnyStoreObservingRef> makeReference();

    // Brings a change to the callback by `method`.
    void deliver(AnyStoreChange change, const StoreObservingDispatchMethod& method);

    // Appends a removal step, run at invalidation and at disposal after the earlier ones.
    void addRemoval(std::function<void()> removal);

protected:
    void setBlock(std::function<void(const AnyStoreChange&)> block);
    // For `retained`: called once the observer is owned by a shared pointer.
    void retainSelfIfRequested();

private:
    void perform(const AnyStoreChange& change);
    std::function<void()> removal() const;

    StoreObservingDispatchMethod queue_;
    GetValue getValue_;
    mutable fundix::RWLock lock_;
    std::shared_ptr<AnyStoreObserver> retainCycle_;
    std::function<void(const AnyStoreChange&)> block_;
    std::function<void()> removeObserver_;
    StoreObservingOptions options_;
};

}  // namespace store
