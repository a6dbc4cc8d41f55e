#pragma once
// The key-value face that user-interface code works with: objects answer string keys and key
// paths ("project.name"), take values for them and tell observers of changes. Values crossing this
// boundary are none, a JSON value (the object form of numbers, strings, booleans, lists and maps) or
// another key-value object.

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <fundix/Clock.h>
#include <fundix/Coding.h>

namespace store {

class KeyValueObject;

class KVValue {
public:
    KVValue() = default;  // none
    KVValue(fundix::Json json) : value_(std::move(json)) {}  // NOLINT: JSON is an object form
    KVValue(std::shared_ptr<KeyValueObject> object) : value_(std::move(object)) {}  // NOLINT

    bool isNone() const { return std::holds_alternative<std::monostate>(value_); }
    const fundix::Json* json() const { return std::get_if<fundix::Json>(&value_); }
    KeyValueObject* object() const {
        auto* o = std::get_if<std::shared_ptr<KeyValueObject>>(&value_);
        return o ? o->get() : nullptr;
    }
    friend bool operator==(const KVValue&, const KVValue&) = default;

private:
    std::variant<std::monostate, fundix::Json, std::shared_ptr<KeyValueObject>> value_;
};

// Observation options, with the platform's bit values.
enum KVOOptions : unsigned {
    kvoNew = 1,
    kvoOld = 2,
    kvoInitial = 4,
};

struct KVChange {
    KVValue newValue;  // with `kvoNew`
    KVValue oldValue;  // with `kvoOld`
};

class KeyValueObserver {
public:
    virtual ~KeyValueObserver() = default;
    virtual void observeValue(const std::string& keyPath, const KeyValueObject& object, const KVChange& change, void* context) = 0;
};

class KeyValueObject : public std::enable_shared_from_this<KeyValueObject> {
public:
    virtual ~KeyValueObject() = default;
    virtual KVValue valueForKey(const std::string& key) const;
    // Walks the dot-separated keys through the objects the keys give.
    virtual KVValue valueForKeyPath(const std::string& keyPath) const;
    virtual void setValueForKey(const KVValue& value, const std::string& key);
    virtual void setValueForKeyPath(const KVValue& value, const std::string& keyPath);
    virtual void addObserver(const std::shared_ptr<KeyValueObserver>& observer, const std::string& keyPath, unsigned options, void* context);
    virtual void removeObserver(const KeyValueObserver* observer, const std::string& keyPath);
};

// A record handed out through a key-value object: it answers keys from the record's encoding and
// ignores writes. It keeps the value it was made with.
class ValueWrapper final : public KeyValueObject {
public:
    // `encoded`: the value's encoding; none for a value that cannot be encoded.
    explicit ValueWrapper(std::optional<fundix::Json> encoded) : encoded_(std::move(encoded)) {}
    KVValue valueForKey(const std::string& key) const override;
    void setValueForKey(const KVValue&, const std::string&) override {}
    const std::optional<fundix::Json>& encoded() const { return encoded_; }

private:
    std::optional<fundix::Json> encoded_;
};

// The clock of the throttlers that carry store changes to key-value observers and bindings
// (replaceable for tests).
std::shared_ptr<fundix::Clock> throttleClock();
void setThrottleClock(std::shared_ptr<fundix::Clock> clock);

}  // namespace store
