#pragma once
// Keyed cache bounded by a count limit and an age interval, least recently used entries first out.

#include <atomic>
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
        shareFrom(other);
    }
    Cache& operator=(const Cache& other) {
        if (this != &other) {
            std::scoped_lock guard(mutex_, other.mutex_);
            let();
            shareFrom(other);
        }
        return *this;
    }
    Cache(Cache&& other) : Cache(std::as_const(other)) {}
    Cache& operator=(Cache&& other) { return *this = std::as_const(other); }
    ~Cache() { let(); }

    // The value under `key`, touched (its time becomes `now`), or none when absent or aged out.
    std::optional<Value> get(const Key& key, double now) const {
        std::lock_guard guard(mutex_);
        if (!storage_ || !storage_->index.contains(key)) return std::nullopt;
        Storage& s = own();
        auto it = s.index.find(key);
        auto entry = it->second;
        if (isExpired(*entry, now)) {
            s.index.erase(it);
            s.order.erase(entry);
            return std::nullopt;
        }
        entry->time = now;
        s.order.splice(s.order.end(), s.order, entry);
        noteNewest(s);
        return entry->value;
    }
    std::optional<Value> getNoMod(const Key& key) const {
        std::lock_guard guard(mutex_);
        if (!storage_) return std::nullopt;
        auto it = storage_->index.find(key);
        if (it == storage_->index.end()) return std::nullopt;
        return it->second->value;
    }
    bool contains(const Key& key) const {
        std::lock_guard guard(mutex_);
        return storage_ && storage_->index.contains(key);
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
        if (!storage_ || !storage_->index.contains(key)) return std::nullopt;
        Storage& s = own();
        auto it = s.index.find(key);
        std::optional<Value> value(std::move(it->second->value));
        s.order.erase(it->second);
        s.index.erase(it);
        return value;
    }
    void removeAll() {
        std::lock_guard guard(mutex_);
        let();
    }
    std::size_t count() const {
        std::lock_guard guard(mutex_);
        return storage_ ? storage_->index.size() : 0;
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
        if (!storage_) return;
        for (const Entry& e : storage_->order) visit(std::as_const(e.key), std::as_const(e.value), e.time);
    }

    friend bool operator==(const Cache& a, const Cache& b) {
        if (&a == &b) return true;
        std::scoped_lock guard(a.mutex_, b.mutex_);
        if (a.storage_ == b.storage_) return true;
        if (a.count_() != b.count_()) return false;
        if (!a.storage_) return true;
        for (const auto& [key, entry] : a.storage_->index) {
            auto it = b.storage_->index.find(key);
            if (it == b.storage_->index.end() || !(it->second->value == entry->value)) return false;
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
    // The entries, shared by copies of a cache until one of them changes them: a copy of a state that
    // holds thousands of entries costs one count, not thousands of allocations. Entries that more than
    // one cache holds are never changed; the one that changes them first takes a copy of its own.
    struct Storage {
        Order order;
        std::unordered_map<Key, typename Order::iterator, Hash, KeyEqual> index;
        bool timesInOrder = true;  // every entry's time is at least that of the entry before it
        std::atomic<std::size_t> holders{1};

        Storage() = default;
        Storage(const Storage& other) : order(other.order), timesInOrder(other.timesInOrder) {
            index.reserve(order.size());
            for (auto it = order.begin(); it != order.end(); ++it) index.emplace(it->key, it);
        }
    };

    std::size_t count_() const { return storage_ ? storage_->index.size() : 0; }
    bool isExpired(const Entry& e, double now) const { return interval_ > 0 && now - e.time > interval_; }

    // The entries for a change, this cache's alone (called with the lock held). Another cache can only
    // come to hold them by copying this one, which takes the lock, so holding them alone stays true.
    Storage& own() const {
        if (!storage_) {
            storage_ = new Storage;
        } else if (storage_->holders.load(std::memory_order_acquire) != 1) {
            auto* copy = new Storage(*storage_);
            let();
            storage_ = copy;
        }
        return *storage_;
    }
    // Lets go of the entries (called with the lock held, or from the destructor).
    void let() const {
        if (storage_ && storage_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete storage_;
        storage_ = nullptr;
    }
    void shareFrom(const Cache& other) {
        limit_ = other.limit_;
        interval_ = other.interval_;
        storage_ = other.storage_;
        if (storage_) storage_->holders.fetch_add(1, std::memory_order_relaxed);
    }

    void store(Value value, const Key& key, double now) {
        Storage& s = own();
        auto it = s.index.find(key);
        if (it != s.index.end()) {
            it->second->value = std::move(value);
            it->second->time = now;
            s.order.splice(s.order.end(), s.order, it->second);
        } else {
            s.order.push_back(Entry{key, std::move(value), now});
            s.index.emplace(key, std::prev(s.order.end()));
        }
        noteNewest(s);
        evict(s, now);
    }
    // Keeps `timesInOrder` after the newest entry (at the back) was touched.
    static void noteNewest(Storage& s) {
        if (s.order.size() > 1 && std::prev(s.order.end(), 2)->time > s.order.back().time) s.timesInOrder = false;
    }
    void evict(Storage& s, double now) {
        // The newest entry is at the back and is never evicted by its own write. While the times
        // rise along the order (callers pass a clock that does not go back), the expired entries
        // are the front ones, so a write looks at no more than it evicts plus one.
        for (auto it = s.order.begin(); it != std::prev(s.order.end());) {
            if (!isExpired(*it, now)) {
                if (s.timesInOrder) break;
                ++it;
                continue;
            }
            s.index.erase(it->key);
            it = s.order.erase(it);
        }
        if (!s.timesInOrder) checkTimesInOrder(s);
        while (limit_ > 0 && s.index.size() > limit_) {
            s.index.erase(s.order.front().key);
            s.order.pop_front();
        }
    }
    static void checkTimesInOrder(Storage& s) {
        s.timesInOrder = std::is_sorted(s.order.begin(), s.order.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    }

    mutable std::mutex mutex_;
    mutable Storage* storage_ = nullptr;  // none while empty
    std::size_t limit_ = 0;
    double interval_ = 0;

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
    auto& s = cache.own();
    d.nested("entries").forEachElement([&](const Decoder& entry) {
        auto key = entry.template decode<Key>("key");
        auto value = entry.template decode<Value>("value");
        auto time = entry.template decode<double>("time");
        // A key written twice keeps its later entry.
        if (auto it = s.index.find(key); it != s.index.end()) {
            s.order.erase(it->second);
            s.index.erase(it);
        }
        s.order.push_back({key, std::move(value), time});
        s.index.emplace(std::move(key), std::prev(s.order.end()));
    });
    cache.checkTimesInOrder(s);
    return cache;
}

}  // namespace fundix
