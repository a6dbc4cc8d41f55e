/*
 * Gives stores a key-value interface by string key path: reading a value, setting one through an
 * action, and observing changes. A dotted path is walked part by part into child stores, and the
 * last key is resolved against the type reached. For observation, an erased store observer passes
 * each new value's object form through a throttler to a holder, which notifies the platform
 * observer. A locked, process-wide table keeps the token and holder until removal is asked for
 * with the same observer, object and key path.
 */
#include "store/StoreObject.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include <fundix/Throttler.h>

#include "store/ValueForKeyCoder.h"

namespace store {

KVValue detail::encodedForm(fundix::Json encoded) {
    // Scalars stay plain JSON. Objects and arrays are wrapped in an object that can answer further
    // keys.
    if (!encoded.is_object() && !encoded.is_array()) return KVValue(std::move(encoded));
    return KVValue(std::make_shared<ValueWrapper>(std::move(encoded)));
}

namespace {

constexpr std::string_view kFile = "Store/StoreObject";

// Empty parts are kept: "a..b" gives "a", "" and "b", and an empty path gives one empty part. The
// result therefore has at least one element, which walk needs for its last key.
std::vector<std::string> splitKeyPath(const std::string& keyPath) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = keyPath.find('.', start);
        parts.push_back(keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

// The key path a store's value type gives a key: the type's own answer, or for an optional value the
// key lookup in the wrapped type.
std::optional<KVCKeyPath> storeKeyPath(const KVCStore& s, const std::string& key) {
    // Unlike the direct call below, this lookup also accepts "self" and "value" and reports a key
    // that it can't find.
    if (s.store.valueType() == s.type->optionalType) return detail::lookUpKeyPath(key, *s.type);
    return s.type->keyPathForKey(key);
}

std::optional<KVCStore> childStore(const KVCStore& s, const std::string& key) {
    // A type without key paths simply has no children, so this isn't reported; an unknown key in a
    // type that has them is.
    if (!s.type->keyPathForKey) return std::nullopt;
    auto kp = detail::lookUpKeyPath(key, *s.type);
    if (!kp) {
        detail::report(kFile, __LINE__, "");
        return std::nullopt;
    }
    // The child store has an optional type even for a plain member: an int member is read as an
    // optional int. If nothing is at the path, readAny then gives an empty optional instead of no
    // value at all.
    TypeId childType = kp->memberType->isOptional() ? kp->memberType : kp->valueType->optionalType;
    const auto& root = s.store.rootStore();
    return KVCStore{AnyStore(root, s.store.path().appending(kp->keyPath.components), childType), kp->valueType};
}

// Returns the last store reached and the key still to be resolved in it. For "a.b.c" it steps
// through a and b and leaves "c"; a step that can't be taken ends the walk with that part as the
// key.
std::pair<KVCStore, std::string> walk(const KVCStore& start, const std::string& keyPath, bool observing) {
    auto parts = splitKeyPath(keyPath);
    KVCStore current = start;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto child = childStore(current, parts[i]);
        // An observer needs a store path for its key, so when observing, the walk stays above a
        // child whose type has no key paths.
        if (!child || (observing && !child->type->keyPathForKey)) return {current, parts[i]};
        current = *child;
    }
    return {current, parts.back()};
}

KVValue notSupported() {
    detail::report(kFile, __LINE__, "value(forKey:) not supported for Native Types (yet)");
    return {};
}

// A key of a value that is no key-value type: its object form answers, or its encoding does.
KVValue valueOfNativeValue(const KVValue& form, const std::string& key) {
    if (form.isNone()) return {};
    if (auto* wrapper = dynamic_cast<ValueWrapper*>(form.object())) {
        // Only a wrapper that holds encoded JSON can be searched by key.
        if (!wrapper->encoded()) return notSupported();
        return wrapper->valueForKey(key);
    }
    if (auto* object = form.object()) return object->valueForKey(key);
    struct Found {
        std::optional<fundix::Json> value;
    };
    try {
        // The setter throws Found to leave the lookup at the first match. A match that is JSON
        // null carries no value and becomes an empty KVValue.
        ValueForKeyCoder{key, [](std::optional<fundix::Json> v) { throw Found{std::move(v)}; }}.lookUp(*form.json());
    } catch (const Found& found) {
        return found.value ? KVValue(*found.value) : KVValue();
    } catch (const CodingError&) {
        return notSupported();
    }
    // Reached when the lookup ends without calling the setter, as it does for an object that lacks
    // the key.
    return {};
}

// The holder whose "value" platform observers watch.
class ValueHolder final : public KeyValueObject {
public:
    // State is changed and the list copied under the mutex, but observers are called after it is
    // released. A callback may thus read the value or remove itself without a deadlock.
    void set(KVValue value) {
        std::vector<Registration> targets;
        KVValue old;
        {
            std::lock_guard lock(mutex_);
            old = std::exchange(value_, value);
            targets = registrations_;
        }
        for (const auto& r : targets) notify(r, value, old);
    }
    KVValue valueForKey(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        return key == "value" ? value_ : KVValue();
    }
    void addObserver(const std::shared_ptr<KeyValueObserver>& observer, const std::string&, unsigned options, void* context) override {
        Registration r{observer, options, context};
        KVValue current;
        {
            // Registering and reading share one lock: a concurrent set either came first and is in
            // current, or comes later and finds the registration.
            std::lock_guard lock(mutex_);
            registrations_.push_back(r);
            current = value_;
        }
        if (options & kvoInitial) notify(r, current, KVValue());
    }
    void removeObserver(const KeyValueObserver* observer, const std::string&) override {
        std::lock_guard lock(mutex_);
        // Matches by address. An expired entry locks to null and so doesn't match a live observer,
        // and one call removes one registration even if the observer was added twice.
        auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](const auto& r) { return r.observer.lock().get() == observer; });
        if (it != registrations_.end()) registrations_.erase(it);
    }

private:
    struct Registration {
        // Weak, so watching doesn't keep the observer alive; notify skips it once it is gone.
        std::weak_ptr<KeyValueObserver> observer;
        unsigned options;
        void* context;
    };
    void notify(const Registration& r, const KVValue& value, const KVValue& old) const {
        auto observer = r.observer.lock();
        if (!observer) return;
        KVChange change;
        if (r.options & kvoNew) change.newValue = value;
        if (r.options & kvoOld) change.oldValue = old;
        observer->observeValue("value", *this, change, r.context);
    }
    mutable std::mutex mutex_;
    KVValue value_;
    std::vector<Registration> registrations_;
};

// An observer of a type-erased key path below a store; its callback gets the new value, if any.
class ErasedObserver final : public AnyStoreObserver {
public:
    using Callback = std::function<void(const std::optional<std::any>& newValue)>;
    struct Change {
        std::optional<std::any> oldValue, newValue;
    };
    static std::shared_ptr<ErasedObserver> make(std::int64_t depth, GetValue getValue, StoreObservingOptions options, Callback callback) {
        // The constructor is private, which rules out make_shared here.
        auto o = std::shared_ptr<ErasedObserver>(new ErasedObserver(depth, std::move(getValue), options));
        o->setBlock([callback = std::move(callback)](const AnyStoreChange& change) {
            // The pointer form of any_cast gives null for a change of another type, which is then
            // ignored instead of throwing.
            if (auto* c = std::any_cast<Change>(&change)) callback(c->newValue);
        });
        return o;
    }
    std::int64_t depth() const override { return depth_; }
    AnyStoreChange makeChange(const std::any& oldValue, const std::any& newValue) const override {
        auto opts = options();
        Change c;
        // A value is passed on only if it was asked for and exists, so an empty field can mean
        // either.
        if (opts.contains(StoreObservingOptions::oldValue) && oldValue.has_value()) c.oldValue = oldValue;
        if (opts.contains(StoreObservingOptions::newValue) && newValue.has_value()) c.newValue = newValue;
        return c;
    }

private:
    ErasedObserver(std::int64_t depth, GetValue getValue, StoreObservingOptions options)
        : AnyStoreObserver(StoreObservingDispatchMethod::sync(), options, std::move(getValue)), depth_(depth) {}
    std::int64_t depth_;
};

// The process-wide table of registrations, keyed by observer, store object and key path: one
// observer may watch one key path on several store objects.
struct ObservationKey {
    // Both pointers serve as identity only: they are compared, not followed, and own nothing.
    const KeyValueObserver* observer;
    const StoreObject* object;
    std::string keyPath;
    friend auto operator<=>(const ObservationKey&, const ObservationKey&) = default;
};
// The token keeps the store-side observer alive; the holder is kept so that removal can reach the
// platform observer.
struct Observation {
    ObservingToken token;
    std::shared_ptr<ValueHolder> holder;
};
std::mutex tableLock;
// Callers hold tableLock for as long as they use the returned reference.
std::map<ObservationKey, Observation>& observations() {
    static std::map<ObservationKey, Observation> table;
    return table;
}

}  // namespace

std::optional<KVCKeyPath> detail::lookUpKeyPath(std::string_view key, const KVCType& type) {
    if (auto kp = type.keyPathForKey(key)) return kp;
    // The type's own keys win over these two names. The key path returned has no components, so
    // appending it leaves the store path unchanged and the key stands for the whole value.
    if (key == "self" || key == "value") return KVCKeyPath{AnyKeyPath{{}, type.type, type.type}, &type, type.type};
    detail::report(kFile, __LINE__,
                   "KeyPath `" + std::string(key) + "` is not registered in `" + typeName(type.type) + "` StoreKVC conformance");
    return std::nullopt;
}

KVValue StoreObject::valueForKeyPath(const std::string& keyPath) const {
    if (!store) {
        detail::report(kFile, __LINE__, "");
        return {};
    }
    auto [s, key] = walk(*store, keyPath, false);
    // A type with key paths answers through a child store. Any other value is first turned into
    // its object form, which is then asked for the key.
    if (s.type->keyPathForKey) {
        auto child = childStore(s, key);
        if (!child) {
            detail::report(kFile, __LINE__, "");
            return {};
        }
        return child->type->objectForm(child->store.anyValue());
    }
    return valueOfNativeValue(s.type->objectForm(s.store.anyValue()), key);
}

void detail::setKVCValue(const AnyStore& store, const KVCType& type, const KVValue& value, const KVCKeyPath& keyPath) {
    // The value must convert to the member's type, yield an action, and that action must belong to
    // this state type. A failure at any of these steps is reported and nothing is dispatched.
    auto converted = keyPath.valueType->fromObject(value, keyPath.memberType->isOptional());
    if (!converted) return detail::report(kFile, __LINE__, "");
    auto action = type.setValueAction(keyPath.keyPath, *converted);
    if (!action) return detail::report(kFile, __LINE__, "");
    if (action->stateType() != type.type) return detail::report(kFile, __LINE__, "");
    if (!store.tryDispatch(*action)) detail::reportUnroutedAction(*action);
}

void StoreObject::setValueForKeyPath(const KVValue& value, const std::string& keyPath) {
    if (!store) return detail::report(kFile, __LINE__, "");
    auto [s, key] = walk(*store, keyPath, false);
    // A type that offers no set action can't be written by key, so the call ends here.
    if (!s.type->setValueAction) return;
    auto kp = storeKeyPath(s, key);
    if (!kp) return detail::report(kFile, __LINE__, "");
    detail::setKVCValue(s.store, *s.type, value, *kp);
}

void StoreObject::addObserver(const std::shared_ptr<KeyValueObserver>& observer, const std::string& keyPath, unsigned options,
                              void* context) {
    if (!store) return detail::report(kFile, __LINE__, "");
    auto [s, key] = walk(*store, keyPath, true);
    if (!s.type->keyPathForKey) return detail::report(kFile, __LINE__, "");
    auto kp = storeKeyPath(s, key);
    if (!kp) return detail::report(kFile, __LINE__, "");

    // The store isn't asked for old values, because the holder supplies them from what it held
    // before. It therefore needs the initial value first, or the first change would have nothing
    // to give as old.
    StoreObservingOptions storeOptions = (options & (kvoOld | kvoInitial)) ? StoreObservingOptions::initial | StoreObservingOptions::newValue
                                                                           : StoreObservingOptions::newValue;
    auto holder = std::make_shared<ValueHolder>();
    auto throttler = std::make_shared<fundix::Throttler>(std::chrono::milliseconds(150), fundix::DispatchQueue::main(), true, throttleClock());
    auto root = s.store.rootStore();
    StorePath observed = s.store.path().appending(kp->keyPath.components);
    TypeId memberType = kp->memberType;
    auto objectForm = kp->valueType->objectForm;
    auto token = ErasedObserver::make(
        static_cast<std::int64_t>(s.store.numberOfComponents()),
        [root, observed, memberType](LockedStores locked) { return root->readAny(observed, memberType, locked); }, storeOptions,
        [holder, throttler, objectForm](const std::optional<std::any>& newValue) {
            // Without a new value the holder keeps what it has and its observers aren't told.
            if (!newValue) return;
            // Converted before throttling, so the delayed closure carries a finished value and
            // needn't read the store again.
            KVValue form = objectForm(*newValue);
            throttler->throttle([holder, form] { holder->set(form); });
        });
    // A derived key's observer is also registered, by the root store, at the keys it derives from.
    root->addObserver(token, {observed}, {});
    holder->addObserver(observer, "value", options, context);

    std::lock_guard lock(tableLock);
    auto& table = observations();
    ObservationKey entry{observer.get(), this, keyPath};
    // An observer may watch a key path of this object once at a time; it must be removed before it
    // is added again.
    detail::check(!table.count(entry), kFile, __LINE__, "");
    table.insert_or_assign(entry, Observation{token, holder});
}

void StoreObject::removeObserver(const KeyValueObserver* observer, const std::string& keyPath) {
    Observation removed;  // released after the table lock: releasing the token takes the observer off its root store
    {
        std::lock_guard lock(tableLock);
        auto& table = observations();
        auto it = table.find(ObservationKey{observer, this, keyPath});
        // The three parts must equal those given to addObserver, down to the spelling of the key
        // path.
        if (it == table.end()) return detail::report(kFile, __LINE__, "");
        removed = std::move(it->second);
        table.erase(it);
    }
    // Needed even though the token is released: a throttled closure may still own the holder and
    // set it later, and the observer must not hear of that.
    removed.holder->removeObserver(observer, "value");
}

std::size_t StoreObject::observationCount() {
    std::lock_guard lock(tableLock);
    return observations().size();
}

}  // namespace store
