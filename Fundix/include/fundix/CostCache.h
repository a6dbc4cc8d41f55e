#pragma once
// A thread-safe memory cache keyed by text whose entries each carry a cost (bytes), bounded by a total
// cost: the least recently used entries go first when a store would pass the limit.

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace fundix {

// A limit of 0 bounds nothing. An entry costing more than the limit on its own is not kept (the entry
// it would have replaced goes too, so a lookup never finds an older value), so `totalCost()` never
// passes the limit. Lookups count as uses.
template <class Value>
class CostCache {
public:
    explicit CostCache(std::int64_t totalCostLimit = 0) : limit_(totalCostLimit) {}
    CostCache(const CostCache&) = delete;
    CostCache& operator=(const CostCache&) = delete;

    std::optional<Value> get(std::string_view key) {
        std::lock_guard guard(mutex_);
        auto it = index_.find(std::string(key));
        if (it == index_.end()) return std::nullopt;
        order_.splice(order_.end(), order_, it->second);
        return it->second->value;
    }
    // Stores `value` under `key` with `cost` (negative counts as 0); false when it was too costly to keep.
    bool set(std::string_view key, Value value, std::int64_t cost) {
        if (cost < 0) cost = 0;
        std::lock_guard guard(mutex_);
        std::string k(key);
        if (auto it = index_.find(k); it != index_.end()) {
            total_ -= it->second->cost;
            order_.erase(it->second);
            index_.erase(it);
        }
        if (limit_ > 0 && cost > limit_) return false;
        while (limit_ > 0 && !order_.empty() && total_ + cost > limit_) {
            total_ -= order_.front().cost;
            index_.erase(order_.front().key);
            order_.pop_front();
        }
        order_.push_back(Entry{k, std::move(value), cost});
        index_.emplace(std::move(k), std::prev(order_.end()));
        total_ += cost;
        return true;
    }
    void remove(std::string_view key) {
        std::lock_guard guard(mutex_);
        auto it = index_.find(std::string(key));
        if (it == index_.end()) return;
        total_ -= it->second->cost;
        order_.erase(it->second);
        index_.erase(it);
    }
    void removeAll() {
        std::lock_guard guard(mutex_);
        index_.clear();
        order_.clear();
        total_ = 0;
    }

    std::int64_t totalCost() const {
        std::lock_guard guard(mutex_);
        return total_;
    }
    std::size_t count() const {
        std::lock_guard guard(mutex_);
        return index_.size();
    }
    std::int64_t totalCostLimit() const {
        std::lock_guard guard(mutex_);
        return limit_;
    }

private:
    struct Entry {
        std::string key;
        Value value;
        std::int64_t cost;
    };
    mutable std::mutex mutex_;
    std::list<Entry> order_;  // least recently used first
    std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
    std::int64_t total_ = 0;
    std::int64_t limit_;
};

}  // namespace fundix
