#pragma once
// A store seen as a key-value object: keys of `StoreKVC` value types are read from the store, set
// by dispatching the value type's setting action and observed through the store, with the changes
// throttled (0.15 s) onto the main queue. Values that are not key-value types answer further keys
// from their encoding.
//
//     auto object = StoreObject::make(app[&AppState::progress]);
//     object->valueForKeyPath("fractionCompleted");                       // a JSON number
//     object->addObserver(observer, "fractionCompleted", kvoNew, nullptr);  // notified as "value"

#include "store/Store.h"
#include "store/StoreKVC.h"

namespace store {

// A store together with what the key-value layer knows of its value type.
struct KVCStore {
    AnyStore store;
    const KVCType* type;  // the value type, an optional unwrapped
};

class StoreObject final : public KeyValueObject {
public:
    template <class T>
    static std::shared_ptr<StoreObject> make(const Store<T>& store) {
        auto object = std::shared_ptr<StoreObject>(new StoreObject());
        object->store = KVCStore{store, &kvcType<UnwrappedType<T>>()};
        return object;
    }
    // The store back, when there is one of this value type.
    template <class T>
    std::optional<Store<T>> as() const {
        if (!store) return std::nullopt;
        return store->store.template as<T>();
    }

    // Replaceable at any time; every operation reads it anew. Without a store nothing is read, set
    // or observed (reported).
    std::optional<KVCStore> store;

    KVValue valueForKey(const std::string& key) const override { return valueForKeyPath(key); }
    KVValue valueForKeyPath(const std::string& keyPath) const override;
    void setValueForKey(const KVValue& value, const std::string& key) override { setValueForKeyPath(value, key); }
    void setValueForKeyPath(const KVValue& value, const std::string& keyPath) override;
    // Observers hear of changes as changes of the key "value" of a holder object, with their context.
    void addObserver(const std::shared_ptr<KeyValueObserver>& observer, const std::string& keyPath, unsigned options, void* context) override;
    void removeObserver(const KeyValueObserver* observer, const std::string& keyPath) override;

    // Registrations in the process-wide observation table (for checks).
    static std::size_t observationCount();

private:
    StoreObject() = default;
};

}  // namespace store
