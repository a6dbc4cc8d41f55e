#pragma once
// Key paths: typed accessors from a root value to one of its members that compose, hash and compare
// by what they name. A key path is a short list of type-erased components; store paths are built from
// the same components, so a `KeyPath<R, V>` appended to a lens is just its components appended.
//
//     KeyPath<AppState, int> count = &AppState::count;          // member
//     auto name = KeyPath<AppState, User>(&AppState::user) + &User::name;
//     auto entry = KeyPath<Files, std::optional<File>>::entry(id);  // dictionary entry, none removes

#include <algorithm>
#include <any>
#include <concepts>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fundix/FunctionRef.h>

#include "store/TypeInfo.h"

namespace store {

// The observed entries of one map, in an order the map can be walked in: what a write at or above the
// map compares to find the entries it changed. Positions are those of the entries the table was made
// of. The copies live in a value the engine keeps (`std::vector<std::optional<Value>>`).
class EntryTable {
public:
    virtual ~EntryTable() = default;
    // A copy of the entries' values in `map` (none for an absent entry).
    virtual std::any capture(const void* map) const = 0;
    // Calls `changed` with the position of each entry whose value in `map` differs from its copy in
    // `copies`, and stores that value as the entry's copy.
    virtual void update(const void* map, std::any& copies, fundix::FunctionRef<void(std::size_t)> changed) const = 0;
};

class KeyPathComponent {
public:
    enum class Kind { member, identity, marker };

    KeyPathComponent(TypeId root, TypeId value, std::size_t hash) : root_(root), value_(value), hash_(hash) {}
    virtual ~KeyPathComponent() = default;
    KeyPathComponent(const KeyPathComponent&) = delete;
    KeyPathComponent& operator=(const KeyPathComponent&) = delete;

    TypeId rootType() const { return root_; }
    TypeId valueType() const { return value_; }
    std::size_t hash() const { return hash_; }
    virtual Kind kind() const { return Kind::member; }
    // A component that starts at an optional (default value, forced unwrap): registrations and the
    // walk of a changed path look through it.
    bool isUnwrapping() const { return root_->isOptional(); }

    // Same kind of component naming the same thing (a computed one also with an equal argument).
    bool operator==(const KeyPathComponent& other) const {
        return this == &other ||
               (hash_ == other.hash_ && root_ == other.root_ && value_ == other.value_ && typeid(*this) == typeid(other) &&
                equals(other));
    }

    // An entry of a map by key. The observer registry indexes such components by key, so that a write
    // at the map that names the keys it wrote visits only those entries.
    virtual bool isKeyed() const { return false; }
    // Keyed components: a table of `entries` (keyed components of this one's map type, this one
    // among them or not), or null when their values cannot be compared.
    virtual std::shared_ptr<const EntryTable> entryTable(const std::vector<const KeyPathComponent*>&) const { return nullptr; }

    // Calls `sink` with the value reached from `root`, or with null when there is none.
    virtual void read(const void* root, fundix::FunctionRef<void(const void*)> sink) const = 0;
    // Runs `body` on the value in place; false when there is no value to change (nothing ran).
    virtual bool modify(void* root, fundix::FunctionRef<void(void*)> body) const = 0;

protected:
    virtual bool equals(const KeyPathComponent& other) const = 0;

private:
    TypeId root_;
    TypeId value_;
    std::size_t hash_;
};

using ComponentPtr = std::shared_ptr<const KeyPathComponent>;

struct ComponentHash {
    std::size_t operator()(const ComponentPtr& c) const noexcept { return c->hash(); }
};
struct ComponentEqual {
    bool operator()(const ComponentPtr& a, const ComponentPtr& b) const noexcept { return *a == *b; }
};

namespace detail {
std::size_t combineHash(std::size_t seed, std::size_t value);
std::size_t hashBytes(const void* data, std::size_t size);
std::size_t hashText(std::string_view text);

// Values whose equality can be asked type-erased: a copyable type with `==`. Boxes (whose equality is
// unconstrained) count when their value does.
template <class T>
struct ComparableValue : std::bool_constant<std::equality_comparable<T> && std::is_copy_constructible_v<T>> {};
template <template <class> class B, class X>
    requires requires(const B<X>& b) { b.sharesValue(b); }
struct ComparableValue<B<X>> : ComparableValue<X> {};
template <class T>
concept Comparable = ComparableValue<T>::value;

template <class R, class V>
class MemberComponent final : public KeyPathComponent {
public:
    explicit MemberComponent(V R::*member)
        : KeyPathComponent(typeId<R>(), typeId<V>(), combineHash(typeid(R).hash_code(), hashBytes(&member, sizeof member))),
          member_(member) {}
    void read(const void* root, fundix::FunctionRef<void(const void*)> sink) const override {
        sink(&(static_cast<const R*>(root)->*member_));
    }
    bool modify(void* root, fundix::FunctionRef<void(void*)> body) const override {
        body(&(static_cast<R*>(root)->*member_));
        return true;
    }

private:
    bool equals(const KeyPathComponent& other) const override {
        return static_cast<const MemberComponent&>(other).member_ == member_;
    }
    V R::*member_;
};

template <class T>
class IdentityComponent final : public KeyPathComponent {
public:
    IdentityComponent() : KeyPathComponent(typeId<T>(), typeId<T>(), combineHash(typeid(T).hash_code(), 0x1d)) {}
    Kind kind() const override { return Kind::identity; }
    void read(const void* root, fundix::FunctionRef<void(const void*)> sink) const override { sink(root); }
    bool modify(void* root, fundix::FunctionRef<void(void*)> body) const override {
        body(root);
        return true;
    }

private:
    bool equals(const KeyPathComponent&) const override { return true; }
};

// A member reached through accessor functions, named by a tag (for instance the value inside a
// copy-on-write box: the mutable accessor makes the box unique first).
template <class R, class V>
class ProjectionComponent final : public KeyPathComponent {
public:
    using Get = const V& (*)(const R&);
    using GetMutable = V& (*)(R&);
    ProjectionComponent(std::string tag, Get get, GetMutable getMutable)
        : KeyPathComponent(typeId<R>(), typeId<V>(), combineHash(typeid(R).hash_code(), hashText(tag))),
          tag_(std::move(tag)), get_(get), getMutable_(getMutable) {}
    void read(const void* root, fundix::FunctionRef<void(const void*)> sink) const override {
        sink(&get_(*static_cast<const R*>(root)));
    }
    // A read-only projection (no mutable accessor) changes nothing: a write through it is skipped.
    bool modify(void* root, fundix::FunctionRef<void(void*)> body) const override {
        if (!getMutable_) return false;
        body(&getMutable_(*static_cast<R*>(root)));
        return true;
    }

private:
    bool equals(const KeyPathComponent& other) const override {
        return static_cast<const ProjectionComponent&>(other).tag_ == tag_;
    }
    std::string tag_;
    Get get_;
    GetMutable getMutable_;
};

// Hands the entry of `key` in `map` (none when there is none) to `body` and keeps what it leaves: a
// value, or none to remove the entry. A map that keeps figures of its entries changes an entry
// itself (`modifyEntry`), to count it out and in.
template <class M, class F>
void modifyEntry(M& map, const typename M::key_type& key, F&& body) {
    using Value = typename M::mapped_type;
    if constexpr (requires(fundix::FunctionRef<void(std::optional<Value>&)> f) { map.modifyEntry(key, f); }) {
        map.modifyEntry(key, [&](std::optional<Value>& entry) { body(entry); });
    } else {
        auto it = map.find(key);
        std::optional<Value> entry;
        if (it != map.end()) entry = std::move(it->second);
        body(entry);
        if (entry) {
            if (it != map.end())
                it->second = std::move(*entry);
            else
                map.emplace(key, std::move(*entry));
        } else if (it != map.end()) {
            map.erase(it);
        }
    }
}

// Entry of a map by key: reads the optional value; writing none removes the entry.
template <class M>
class EntryComponent final : public KeyPathComponent {
public:
    using Key = typename M::key_type;
    using Value = typename M::mapped_type;
    explicit EntryComponent(Key key)
        : KeyPathComponent(typeId<M>(), typeId<std::optional<Value>>(),
                           combineHash(typeid(M).hash_code(), std::hash<Key>()(key))),
          key_(std::move(key)) {}
    void read(const void* root, fundix::FunctionRef<void(const void*)> sink) const override {
        auto& map = *static_cast<const M*>(root);
        auto it = map.find(key_);
        std::optional<Value> entry;
        if (it != map.end()) entry = it->second;
        sink(&entry);
    }
    bool modify(void* root, fundix::FunctionRef<void(void*)> body) const override {
        modifyEntry(*static_cast<M*>(root), key_, [&](std::optional<Value>& entry) { body(&entry); });
        return true;
    }
    const Key& key() const { return key_; }

    bool isKeyed() const override { return true; }
    std::shared_ptr<const EntryTable> entryTable(const std::vector<const KeyPathComponent*>& entries) const override;

private:
    bool equals(const KeyPathComponent& other) const override {
        return static_cast<const EntryComponent&>(other).key_ == key_;
    }
    Key key_;
};

template <class M>
struct IsOrderedMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsOrderedMap<std::map<K, V, C, A>> : std::true_type {};

// The table of entries of a map of type M. An ordered map with many of its entries observed is walked
// once in key order; otherwise each entry is looked up.
template <class M>
class EntryTableOf final : public EntryTable {
public:
    using Key = typename M::key_type;
    using Copies = std::vector<std::optional<typename M::mapped_type>>;

    explicit EntryTableOf(std::vector<std::pair<Key, std::size_t>> keys) : keys_(std::move(keys)) {
        if constexpr (IsOrderedMap<M>::value) {
            typename M::key_compare less;
            std::sort(keys_.begin(), keys_.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
        }
    }
    std::any capture(const void* map) const override {
        Copies copies(keys_.size());
        forEach(*static_cast<const M*>(map), [&](std::size_t i, const auto* value) {
            if (value) copies[i].emplace(*value);
        });
        return copies;
    }
    void update(const void* map, std::any& copies, fundix::FunctionRef<void(std::size_t)> changed) const override {
        auto& old = *std::any_cast<Copies>(&copies);
        forEach(*static_cast<const M*>(map), [&](std::size_t i, const auto* value) {
            auto& copy = old[i];
            if (value ? copy && *copy == *value : !copy) return;
            copy.reset();
            if (value) copy.emplace(*value);
            changed(i);
        });
    }

private:
    // Calls `f(position, value or null)` for every entry.
    template <class F>
    void forEach(const M& map, F&& f) const {
        if constexpr (IsOrderedMap<M>::value) {
            // A walk visits every element; a look-up about log2(size) of them.
            std::size_t depth = 1;
            for (std::size_t n = map.size(); n > 1; n /= 2) ++depth;
            if (keys_.size() * depth > map.size()) {
                auto less = map.key_comp();
                auto it = map.begin();
                for (const auto& [key, i] : keys_) {
                    while (it != map.end() && less(it->first, key)) ++it;
                    f(i, it != map.end() && !less(key, it->first) ? &it->second : nullptr);
                }
                return;
            }
        }
        for (const auto& [key, i] : keys_) {
            auto it = map.find(key);
            f(i, it != map.end() ? &it->second : nullptr);
        }
    }
    std::vector<std::pair<Key, std::size_t>> keys_;  // in the map's order where it has one
};

template <class M>
std::shared_ptr<const EntryTable> EntryComponent<M>::entryTable(const std::vector<const KeyPathComponent*>& entries) const {
    if constexpr (Comparable<Value>) {
        std::vector<std::pair<Key, std::size_t>> keys;
        keys.reserve(entries.size());
        for (const auto* c : entries) {
            auto* entry = dynamic_cast<const EntryComponent*>(c);
            if (!entry) return nullptr;
            keys.emplace_back(entry->key_, keys.size());
        }
        return std::make_shared<EntryTableOf<M>>(std::move(keys));
    } else {
        return nullptr;
    }
}

// The keys of a map, in the map's order; read-only.
template <class M>
class KeysComponent final : public KeyPathComponent {
public:
    using Keys = std::vector<typename M::key_type>;
    KeysComponent() : KeyPathComponent(typeId<M>(), typeId<Keys>(), combineHash(typeid(M).hash_code(), 0x6b)) {}
    void read(const void* root, fundix::FunctionRef<void(const void*)> sink) const override {
        Keys keys;
        for (const auto& entry : *static_cast<const M*>(root)) keys.push_back(entry.first);
        sink(&keys);
    }
    bool modify(void*, fundix::FunctionRef<void(void*)>) const override { return false; }

private:
    bool equals(const KeyPathComponent&) const override { return true; }
};

// A value derived from the root on every read, named by a tag; never written (a write through it
// changes nothing). Observers of it hear of changes through the keys it depends on.
template <class R, class V>
class ComputedComponent final : public KeyPathComponent {
public:
    using Compute = V (*)(const R&);
    ComputedComponent(std::string tag, Compute compute)
        : KeyPathComponent(typeId<R>(), typeId<V>(), combineHash(combineHash(typeid(R).hash_code(), hashText(tag)), 0xc0)),
          tag_(std::move(tag)), compute_(compute) {}
    void read(const void* root, fundix::FunctionRef<void(const void*)> sink) const override {
        V value = compute_(*static_cast<const R*>(root));
        sink(&value);
    }
    bool modify(void*, fundix::FunctionRef<void(void*)>) const override { return false; }

private:
    bool equals(const KeyPathComponent& other) const override {
        return static_cast<const ComputedComponent&>(other).tag_ == tag_;
    }
    std::string tag_;
    Compute compute_;
};

// Optional<X> to X: reading an empty optional gives no value; writing needs a value there.
template <class X>
class ForceUnwrapComponent final : public KeyPathComponent {
public:
    ForceUnwrapComponent() : KeyPathComponent(typeId<std::optional<X>>(), typeId<X>(), combineHash(typeid(X).hash_code(), 0x21)) {}
    void read(const void* root, fundix::FunctionRef<void(const void*)> sink) const override {
        auto& o = *static_cast<const std::optional<X>*>(root);
        sink(o ? &*o : nullptr);
    }
    bool modify(void* root, fundix::FunctionRef<void(void*)> body) const override {
        auto& o = *static_cast<std::optional<X>*>(root);
        if (!o) return false;
        body(&*o);
        return true;
    }

private:
    bool equals(const KeyPathComponent&) const override { return true; }
};
}  // namespace detail

// Supplies the value of an empty optional. All providers of one type are the same component
// argument: two default-value lenses of one type meet, whatever their defaults.
template <class U>
struct DefaultProvider {
    std::function<U()> get;
};

namespace detail {
template <class U>
class DefaultValueComponent final : public KeyPathComponent {
public:
    explicit DefaultValueComponent(DefaultProvider<U> provider)
        : KeyPathComponent(typeId<std::optional<U>>(), typeId<U>(), combineHash(hashText(typeName(typeId<U>())), 0xdf)),
          provider_(std::move(provider)) {}
    void read(const void* root, fundix::FunctionRef<void(const void*)> sink) const override {
        auto& o = *static_cast<const std::optional<U>*>(root);
        if (o) return sink(&*o);
        U fallback = provider_.get();
        sink(&fallback);
    }
    bool modify(void* root, fundix::FunctionRef<void(void*)> body) const override {
        auto& o = *static_cast<std::optional<U>*>(root);
        if (!o) return false;
        body(&*o);
        return true;
    }

private:
    bool equals(const KeyPathComponent&) const override { return true; }
    DefaultProvider<U> provider_;
};
}  // namespace detail

// The three marker components of observer paths. They are never applied to a value.
struct CollectionAnyObserving {
    static constexpr std::string_view typeName = "CollectionAnyObserving";
};
namespace markers {
const ComponentPtr& anyElement();  // matches any one component of a changed path
const ComponentPtr& nestedChange();  // reached at every level a changed path's walk passes
const ComponentPtr& keySet();  // never looked up; reached only below a matching node
// Like `keySet`, for a watcher that needs only changes of the key set: a write that names entries of
// the map reaches it only when one of them appears or goes.
const ComponentPtr& keySetChange();
}  // namespace markers

// A type-erased key path: its components with the root and value types they span.
struct AnyKeyPath {
    std::vector<ComponentPtr> components;
    TypeId rootType = nullptr;
    TypeId valueType = nullptr;

    friend bool operator==(const AnyKeyPath& a, const AnyKeyPath& b);
    std::size_t hash() const;
};

template <class R, class V>
class KeyPath {
public:
    using Root = R;
    using Value = V;

    template <class C>
        requires std::is_same_v<C, R>
    KeyPath(V C::*member)  // NOLINT: implicit, a member pointer is a key path
        : components_{std::make_shared<detail::MemberComponent<R, V>>(member)} {}
    explicit KeyPath(std::vector<ComponentPtr> components) : components_(std::move(components)) {}

    static KeyPath identity()
        requires std::is_same_v<R, V>
    {
        return KeyPath({std::make_shared<detail::IdentityComponent<R>>()});
    }
    // A member behind accessor functions, named by `tag` (equal tags name the same member).
    static KeyPath projection(std::string tag, const V& (*get)(const R&), V& (*getMutable)(R&)) {
        return KeyPath({std::make_shared<detail::ProjectionComponent<R, V>>(std::move(tag), get, getMutable)});
    }
    // A member behind a getter only (a record that guards its writes): for reading and observing;
    // writes through it are skipped.
    static KeyPath readOnly(std::string tag, const V& (*get)(const R&)) {
        return KeyPath({std::make_shared<detail::ProjectionComponent<R, V>>(std::move(tag), get, nullptr)});
    }
    // A value computed from the root on every read, named by `tag` (equal tags name the same value);
    // read-only.
    static KeyPath computed(std::string tag, V (*compute)(const R&)) {
        return KeyPath({std::make_shared<detail::ComputedComponent<R, V>>(std::move(tag), compute)});
    }
    // The entry of a map under `key`: none when absent; writing none removes it.
    template <class K>
        requires OptionalType<V> && std::is_same_v<typename R::mapped_type, typename IsOptional<V>::Wrapped>
    static KeyPath entry(K&& key) {
        return KeyPath({std::make_shared<detail::EntryComponent<R>>(typename R::key_type(std::forward<K>(key)))});
    }
    static KeyPath keys()
        requires std::is_same_v<V, std::vector<typename R::key_type>>
    {
        return KeyPath({std::make_shared<detail::KeysComponent<R>>()});
    }
    static KeyPath forceUnwrap()
        requires std::is_same_v<R, std::optional<V>>
    {
        return KeyPath({std::make_shared<detail::ForceUnwrapComponent<V>>()});
    }
    static KeyPath withDefault(DefaultProvider<V> provider)
        requires std::is_same_v<R, std::optional<V>>
    {
        return KeyPath({std::make_shared<detail::DefaultValueComponent<V>>(std::move(provider))});
    }

    const std::vector<ComponentPtr>& components() const { return components_; }
    AnyKeyPath erased() const { return {components_, typeId<R>(), typeId<V>()}; }

    // Appends a key path from V, or, when V is an optional, from its wrapped type (optional chaining:
    // the result is optional, never doubly so).
    template <class S, class W>
    auto appending(const KeyPath<S, W>& next) const {
        auto c = components_;
        c.insert(c.end(), next.components().begin(), next.components().end());
        if constexpr (std::is_same_v<S, V>) {
            return KeyPath<R, W>(std::move(c));
        } else {
            static_assert(OptionalType<V> && std::is_same_v<S, typename IsOptional<V>::Wrapped>,
                          "the appended key path does not start where this one ends");
            using Result = std::conditional_t<OptionalType<W>, W, std::optional<W>>;
            return KeyPath<R, Result>(std::move(c));
        }
    }
    template <class S, class W>
    friend auto operator+(const KeyPath& a, const KeyPath<S, W>& b) {
        return a.appending(b);
    }
    template <class C, class W>
    friend auto operator+(const KeyPath& a, W C::*member) {
        return a.appending(KeyPath<C, W>(member));
    }

    // Applies the key path to a value; none when an optional on the way is empty.
    std::optional<V> get(const R& root) const;

    friend bool operator==(const KeyPath& a, const KeyPath& b) { return a.erased() == b.erased(); }
    std::size_t hash() const { return erased().hash(); }

private:
    std::vector<ComponentPtr> components_;
};

template <class R, class V>
KeyPath(V R::*) -> KeyPath<R, V>;

// The value walk: applies components to a type-erased value, looking through optionals. Calls
// `sink` with the value reached and its type, or with null when an empty optional was on the way.
void walkValue(const void* start, TypeId startType, const ComponentPtr* begin, const ComponentPtr* end,
               fundix::FunctionRef<void(const void*, TypeId)> sink);

// Converts a walked value to T: its own type, its optional, or a filled optional to the wrapped type.
// An empty result is none (for an optional T: a present empty optional).
template <class T>
std::optional<T> convertValue(const void* value, TypeId type) {
    if constexpr (OptionalType<T>) {
        using W = typename IsOptional<T>::Wrapped;
        std::optional<T> out(std::in_place);  // a present, empty optional
        if (type->isOptional() && type->wrapped == typeId<W>() && value) value = type->unwrap(value);
        else if (value && type != typeId<W>()) return std::nullopt;
        if (value) out->emplace(*static_cast<const W*>(value));
        return out;
    } else {
        if (!value) return std::nullopt;
        if (type == typeId<T>()) return *static_cast<const T*>(value);
        if (type->isOptional() && type->wrapped == typeId<T>()) {
            const void* inner = type->unwrap(value);
            if (inner) return *static_cast<const T*>(inner);
        }
        return std::nullopt;
    }
}

template <class R, class V>
std::optional<V> KeyPath<R, V>::get(const R& root) const {
    std::optional<V> out;
    walkValue(&root, typeId<R>(), components_.data(), components_.data() + components_.size(),
              [&](const void* value, TypeId type) { out = convertValue<V>(value, type); });
    return out;
}

// The entry of a map of type `M` under `key`: `KeyPath<M, std::optional<M::mapped_type>>::entry`.
template <class M>
KeyPath<M, std::optional<typename M::mapped_type>> entryOf(const typename M::key_type& key) {
    return KeyPath<M, std::optional<typename M::mapped_type>>::entry(key);
}

}  // namespace store
