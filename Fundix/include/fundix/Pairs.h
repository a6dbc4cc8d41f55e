#pragma once
// An ordered list of key and value pairs, looked up by the keys' equality.

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "fundix/Coding.h"

namespace fundix {

// The pairs stay in the order given; a key may appear more than once, and lookups find the first.
template <class Key, class Value>
struct Pairs {
    using Element = std::pair<Key, Value>;
    std::vector<Element> elements;

    Pairs() = default;
    Pairs(std::initializer_list<Element> list) : elements(list) {}
    explicit Pairs(std::vector<Element> list) : elements(std::move(list)) {}

    void append(Key key, Value value) { elements.emplace_back(std::move(key), std::move(value)); }

    std::vector<Key> keys() const {
        std::vector<Key> out;
        out.reserve(elements.size());
        for (const auto& e : elements) out.push_back(e.first);
        return out;
    }
    std::vector<Value> values() const {
        std::vector<Value> out;
        out.reserve(elements.size());
        for (const auto& e : elements) out.push_back(e.second);
        return out;
    }
    // The value of the first pair whose key equals `key`, or null.
    const Value* find(const Key& key) const {
        for (const auto& e : elements)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    Value* find(const Key& key) { return const_cast<Value*>(std::as_const(*this).find(key)); }
    bool contains(const Key& key) const { return find(key) != nullptr; }

    std::size_t size() const { return elements.size(); }
    bool empty() const { return elements.empty(); }
    const Element& operator[](std::size_t i) const { return elements[i]; }
    auto begin() const { return elements.begin(); }
    auto end() const { return elements.end(); }
    auto begin() { return elements.begin(); }
    auto end() { return elements.end(); }

    friend bool operator==(const Pairs&, const Pairs&) = default;
};

// [[key, value], ...] in order.
template <class Key, class Value>
    requires Encodable<Key> && Encodable<Value>
void encodeJson(Encoder& e, const Pairs<Key, Value>& pairs) {
    e.makeArray();
    for (const auto& [key, value] : pairs.elements) {
        Encoder pair = e.appendElement();
        pair.makeArray();
        pair.appendElement().encode(key);
        pair.appendElement().encode(value);
    }
}
template <class Key, class Value>
    requires Decodable<Key> && Decodable<Value>
Pairs<Key, Value> decodeJson(const Decoder& d, Tag<Pairs<Key, Value>>) {
    Pairs<Key, Value> pairs;
    d.forEachElement([&](const Decoder& pair) {
        if (pair.count() != 2) pair.throwDataCorrupted("expected a [key, value] pair");
        pairs.append(pair.element(0).template decode<Key>(), pair.element(1).template decode<Value>());
    });
    return pairs;
}

}  // namespace fundix
