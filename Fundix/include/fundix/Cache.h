#pragma once
// Keyed cache bounded by a count limit and an age interval, least recently used entries first out.

#include <chrono>
#include <cstddef>
#include <algorithm>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "fundix/Coding.h"

namespace fundix {

// Seconds since 1 January 2001, 00:00 UTC: the `now` that callers pass to a cache.
double referenceDateNow();

// An entry's time is that of its last write or `get`. A write evicts the entries older than
// `interval` before `now`, then the least recently used entries beyond `limit`. A `get` does not
// return an entry older than the interval (and drops it); `getNoMod` reads without touching or
// ageing. A limit of 0 sets no count bound and an interval of 0 or less no age bound, so
// `Cache()` is empty and unlimited. The bounds passed to a write are kept for later writes.
//
// A cache is a value (copies are independent), and every member is safe to call from several
// threads: reads that touch entries may happen on a shared state, so the cache guards itself.
// Equality compares the keys and values, not their times or order.
template <class Key, class Value, class Hash = std::hash<Key>, class KeyEqual = std::equal_to<Key>>
class Cache {
public:
    Cache() = default;
    Cache(std::size_t limit, double interval) : limit_(limit), interval_(interval) {}
    Cache(const Cache& other) {
        std::lock_guard guard(other.mutex_);
        copyFrom(other);
    }
    Cache& operator=(const Cache& other) {
        if (this != &other) {
            std::scoped_lock guard(mutex_, other.mutex_);
            copyFrom(other);
        }
        return *this;
    }
    Cache(Cache&& other) : Cache(std::as_const(other)) {}
    Cache& operator=(Cache&& other) { return *this = std::as_const(other); }

    // The value under `key`, touched (its time becomes `now`), or none when absent or aged out.
    std::optional<Value> get(const Key& key, double now) const {
        std::lock_guard guard(mutex_);
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        auto entry = it->second;
        if (isExpired(*entry, now)) {
            index_.erase(it);
            order_.erase(entry);
            return std::nullopt;
        }
        entry->time = now;
        order_.splice(order_.end(), order_, entry);
        noteNewest();
        return entry->value;
    }
    std::optional<Value> getNoMod(const Key& key) const {
        std::lock_guard guard(mutex_);
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        return it->second->value;
    }
    bool contains(const Key& key) const {
        std::lock_guard guard(mutex_);
        return index_.contains(key);
    }

    void set(Value value, const Key& key, double now, std::size_t limit, double interval) {
        std::lock_guard guard(mutex_);
        limit_ = limit;
        interval_ = interval;
        store(std::move(value), key, now);
    }
    void set(Value value, const Key& key, double now) {
        std::lock_guard guard(mutex_);
        store(std::move(value), key, now);
    }
    // Removes the entry and returns its value.
    std::optional<Value> removeValue(const Key& key) {
        std::lock_guard guard(mutex_);
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        std::optional<Value> value(std::move(it->second->value));
        order_.erase(it->second);
        index_.erase(it);
        return value;
    }
    void removeAll() {
        std::lock_guard guard(mutex_);
        index_.clear();
        order_.clear();
        timesInOrder_ = true;
    }

    std::size_t count() const {
        std::lock_guard guard(mutex_);
        return index_.size();
    }
    bool isEmpty() const { return count() == 0; }
    std::size_t limit() const {
        std::lock_guard guard(mutex_);
        return limit_;
    }
    double interval() const {
        std::lock_guard guard(mutex_);
        return interval_;
    }
    // Every entry, least recently used first.
    template <class F>
    void forEach(F&& visit) const {
        std::lock_guard guard(mutex_);
        for (const Entry& e : order_) visit(std::as_const(e.key), std::as_const(e.value), e.time);
    }

    friend bool operator==(const Cache& a, const Cache& b) {
        if (&a == &b) return true;
        std::scoped_lock guard(a.mutex_, b.mutex_);
        if (a.index_.size() != b.index_.size()) return false;
        for (const auto& [key, entry] : a.index_) {
            auto it = b.index_.find(key);
            if (it == b.index_.end() || !(it->second->value == entry->value)) return false;
        }
        return true;
    }

private:
    struct Entry {
        Key key;
        Value value;
        double time;
    };
    using Order = std::list<Entry>;

    bool isExpired(const Entry& e, double now) const { return interval_ > 0 && now - e.time > interval_; }

    void store(Value value, const Key& key, double now) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            it->second->value = std::move(value);
            it->second->time = now;
            order_.splice(order_.end(), order_, it->second);
        } else {
            order_.push_back(Entry{key, std::move(value), now});
            index_.emplace(key, std::prev(order_.end()));
        }
        noteNewest();
        evict(now);
    }
    // Keeps `timesInOrder_` after the newest entry (at the back) was touched.
    void noteNewest() const {
        if (order_.size() > 1 && std::prev(order_.end(), 2)->time > order_.back().time) timesInOrder_ = false;
    }
    void evict(double now) {
        // The newest entry is at the back and is never evicted by its own write. While the times
        // rise along the order (callers pass a clock that does not go back), the expired entries
        // are the front ones, so a write looks at no more than it evicts plus one.
        for (auto it = order_.begin(); it != std::prev(order_.end());) {
            if (!isExpired(*it, now)) {
                if (timesInOrder_) break;
                ++it;
                continue;
            }
            index_.erase(it->key);
            it = order_.erase(it);
        }
        if (!timesInOrder_) checkTimesInOrder();
        while (limit_ > 0 && index_.size() > limit_) {
            index_.erase(order_.front().key);
            order_.pop_front();
        }
    }
    void checkTimesInOrder() {
        timesInOrder_ = std::is_sorted(order_.begin(), order_.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    }
    void copyFrom(const Cache& other) {
        limit_ = other.limit_;
        interval_ = other.interval_;
        order_ = other.order_;
        timesInOrder_ = other.timesInOrder_;
        index_.clear();
        for (auto it = order_.begin(); it != order_.end(); ++it) index_.emplace(it->key, it);
    }

    mutable std::mutex mutex_;
    mutable Order order_;
    mutable std::unordered_map<Key, typename Order::iterator, Hash, KeyEqual> index_;
    std::size_t limit_ = 0;
    double interval_ = 0;
    mutable bool timesInOrder_ = true;  // every entry's time is at least that of the entry before it

    template <class K, class V, class H, class E>
    friend Cache<K, V, H, E> decodeJson(const Decoder& d, Tag<Cache<K, V, H, E>>);
};

// {"limit", "interval", "entries": [{"key", "value", "time"}, ...]}, least recently used first.
template <class Key, class Value, class Hash, class KeyEqual>
    requires Encodable<Key> && Encodable<Value>
void encodeJson(Encoder& e, const Cache<Key, Value, Hash, KeyEqual>& cache) {
    e.encode("limit", static_cast<std::uint64_t>(cache.limit()));
    e.encode("interval", cache.interval());
    Encoder entries = e.nested("entries");
    entries.makeArray();
    cache.forEach([&](const Key& key, const Value& value, double time) {
        Encoder entry = entries.appendElement();
        entry.encode("key", key);
        entry.encode("value", value);
        entry.encode("time", time);
    });
}
template <class Key, class Value, class Hash, class KeyEqual>
Cache<Key, Value, Hash, KeyEqual> decodeJson(const Decoder& d, Tag<Cache<Key, Value, Hash, KeyEqual>>) {
    auto limit = d.template decode<std::uint64_t>("limit");
    Cache<Key, Value, Hash, KeyEqual> cache(static_cast<std::size_t>(limit), d.template decode<double>("interval"));
    d.nested("entries").forEachElement([&](const Decoder& entry) {
        auto key = entry.template decode<Key>("key");
        auto value = entry.template decode<Value>("value");
        auto time = entry.template decode<double>("time");
        // A key written twice keeps its later entry.
        if (auto it = cache.index_.find(key); it != cache.index_.end()) {
            cache.order_.erase(it->second);
            cache.index_.erase(it);
        }
        cache.order_.push_back({key, std::move(value), time});
        cache.index_.emplace(std::move(key), std::prev(cache.order_.end()));
    });
    cache.checkTimesInOrder();
    return cache;
}

}  // namespace fundix
