/*
 * Reads and writes values by dotted key paths, one object at a time, and keeps the process-wide
 * throttle clock. The base object answers each key with an empty value and ignores writes and
 * observers, so subclasses override what they support. A wrapper answers keys from its encoded
 * JSON instead.
 */
#include "store/KeyValueObject.h"

#include "store/AnyRootStore.h"
#include "store/ValueForKeyCoder.h"

namespace store {

namespace {
std::vector<std::string> split(const std::string& keyPath) {
    // There is at least one part, so parts[0] exists even for an empty path; "a..b" gives "a", ""
    // and "b".
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = keyPath.find('.', start);
        parts.push_back(keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

// Guards the slot's contents: take it before using the reference from clockSlot.
std::mutex clockLock;
std::shared_ptr<fundix::Clock>& clockSlot() {
    static std::shared_ptr<fundix::Clock> clock = fundix::Clock::system();
    return clock;
}
}  // namespace

KVValue KeyValueObject::valueForKey(const std::string&) const { return {}; }

KVValue KeyValueObject::valueForKeyPath(const std::string& keyPath) const {
    auto parts = split(keyPath);
    KVValue current = valueForKey(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        auto* object = current.object();
        if (!object) return {};
        current = object->valueForKey(parts[i]);
    }
    return current;
}

void KeyValueObject::setValueForKey(const KVValue&, const std::string&) {}

void KeyValueObject::setValueForKeyPath(const KVValue& value, const std::string& keyPath) {
    auto dot = keyPath.rfind('.');
    if (dot == std::string::npos) return setValueForKey(value, keyPath);
    // For "a.b.c" the owner is read at "a.b" and the key is "c". If no object is there, nothing is
    // written.
    auto owner = valueForKeyPath(keyPath.substr(0, dot));
    if (auto* object = owner.object()) object->setValueForKey(value, keyPath.substr(dot + 1));
}

void KeyValueObject::addObserver(const std::shared_ptr<KeyValueObserver>&, const std::string&, unsigned, void*) {}
void KeyValueObject::removeObserver(const KeyValueObserver*, const std::string&) {}

KVValue ValueWrapper::valueForKey(const std::string& key) const {
    if (!encoded_ || encoded_->is_null()) {
        // A missing encoding is reported, while a JSON null is a plain empty value.
        if (!encoded_) detail::report("Store/StoreObject", __LINE__, "");
        return {};
    }
    struct Found {
        std::optional<fundix::Json> value;
    };
    try {
        // The callback throws the result to leave the look-up as soon as it is known; the handler
        // below turns it back into a value.
        ValueForKeyCoder{key, [](std::optional<fundix::Json> v) { throw Found{std::move(v)}; }}.lookUp(*encoded_);
    } catch (const Found& found) {
        if (!found.value) return {};
        return KVValue(*found.value);
    } catch (const CodingError&) {
        detail::report("Store/StoreObject", __LINE__, "");
    }
    return {};
}

std::shared_ptr<fundix::Clock> throttleClock() {
    std::lock_guard lock(clockLock);
    return clockSlot();
}

void setThrottleClock(std::shared_ptr<fundix::Clock> clock) {
    std::lock_guard lock(clockLock);
    clockSlot() = clock ? std::move(clock) : fundix::Clock::system();
}

}  // namespace store
