#include "store/RootStore.h"

#include <algorithm>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include <fundix/CancelDeferral.h>

namespace store {

namespace detail {

struct ObserverNode;

// The entries of one map node, made when a write at or above the map first needs them and dropped
// when an observer registers below one of them: the table that compares them and, at the same
// positions, their nodes.
struct EntryIndex {
    ComponentPtr sample;  // one of the entries, for the map's type
    std::shared_ptr<const EntryTable> table;  // null when the values cannot be compared
    std::vector<ObserverNode*> nodes;
    // The entries with observers below that want old values: those are read before every such write.
    std::vector<ObserverNode*> withOldValues;
};

// The values of a map's observed entries as a write at or above the map left them, with the map's
// address then. The next write of the root store, if it compares the same entries of the same map,
// starts from them instead of copying them again: no other write came between, so they still hold.
struct EntryCopies {
    const ObserverNode* node;
    std::shared_ptr<const EntryIndex> index;
    const void* map;
    std::any values;
};

struct ObserverNode {
    using Children = std::unordered_map<ComponentPtr, std::shared_ptr<ObserverNode>, ComponentHash, ComponentEqual>;
    std::vector<std::shared_ptr<AnyStoreObservingRef>> refs;
    Children children;
    // Children under map entries, apart: a write at the map that names its keys looks up only those.
    Children entries;
    // Some path registered through this node goes on through a map entry further down; a write above
    // it reads values on the way down to compare those entries.
    bool hasEntriesBelow = false;
    std::shared_ptr<const EntryIndex> entryIndex;

    ObserverNode* child(const ComponentPtr& c) const {
        auto& map = c->isKeyed() ? entries : children;
        auto it = map.find(c);
        return it == map.end() ? nullptr : it->second.get();
    }
    std::shared_ptr<ObserverNode>& slot(const ComponentPtr& c) { return (c->isKeyed() ? entries : children)[c]; }
    template <class F>
    void enumerate(F&& f) {
        f(*this);
        for (auto& [_, node] : children) node->enumerate(f);
        for (auto& [_, node] : entries) node->enumerate(f);
    }
};

struct MutationSet {
    struct Captured {
        std::shared_ptr<AnyStoreObserver> observer;
        std::any value;
    };
    std::unordered_map<const AnyStoreObserver*, Captured> oldValues;
    std::unordered_map<const AnyStoreObserver*, Captured> newValues;
    std::vector<std::shared_ptr<AnyStoreObserver>> observers;  // in the order they were first marked
    std::unordered_set<const AnyStoreObserver*> marked;
    std::vector<std::pair<EffectDispatchMethod, AnyEffect>> effects;
    // In-scope effects wait for the end of the reducer run that scheduled them, numbered by nesting
    // (the outer run is 1): a nested run takes only its own.
    std::vector<std::pair<int, AnyEffect>> inScope;
    int reducerRun = 0;
};

namespace {
// The root stores whose write lock the current thread holds.
thread_local std::vector<const RootStoreEngine*> heldWriteLocks;

// The emptied list of effects of the last dispatch on this thread that scheduled some, for the next
// one: an update that announces each of thousands of files grows it once rather than every time. A
// list longer than such an update needs is released.
thread_local std::vector<std::pair<EffectDispatchMethod, AnyEffect>> spareEffects;
constexpr std::size_t keptEffects = 16384;

bool holds(const RootStoreEngine* store) {
    // Mostly asked by the innermost dispatch, whose store is the last one locked.
    if (heldWriteLocks.empty()) return false;
    return heldWriteLocks.back() == store || std::find(heldWriteLocks.begin(), heldWriteLocks.end(), store) != heldWriteLocks.end();
}

// The nodes a change at `path` reaches: the matching nodes (they stand for the value at `path`),
// then those under the nested-change marker.
struct ChangedNodes {
    std::vector<ObserverNode*> matching;
    std::vector<ObserverNode*> nested;
    // Key-set-change watchers of a map whose one entry the path names: the write affects them only
    // when that entry appears or goes, which the writer checks.
    std::vector<ObserverNode*> entryKeySets;
};

ChangedNodes walkChangedPath(ObserverNode* root, const StorePath& path) {
    ChangedNodes out{{root}, {}};
    auto& matching = out.matching;
    const auto& components = path.components();
    for (std::size_t i = 0; i < components.size(); ++i) {
        const auto& c = components[i];
        if (matching.empty()) break;
        if (c->isUnwrapping() || c->kind() == KeyPathComponent::Kind::identity) continue;
        bool lastEntry = c->isKeyed() && i + 1 == components.size();
        std::vector<ObserverNode*> next;
        for (auto* node : matching) {
            if (auto* n = node->child(c)) next.push_back(n);
            if (auto* n = node->child(markers::anyElement())) {
                next.push_back(n);
                if (lastEntry)
                    if (auto* k = n->child(markers::keySetChange())) out.entryKeySets.push_back(k);
            }
            if (auto* n = node->child(markers::nestedChange())) out.nested.push_back(n);
        }
        matching = std::move(next);
    }
    return out;
}

// Looks through a filled optional to the type a component starts at; null when it cannot get there.
const void* valueFor(const KeyPathComponent& c, const void* value, TypeId type) {
    if (!value) return nullptr;
    if (type != c.rootType() && type->isOptional()) {
        value = type->unwrap(value);
        type = type->wrapped;
    }
    return value && type == c.rootType() ? value : nullptr;
}

bool writableFrom(const void* value, TypeId type, const ComponentPtr* it, const ComponentPtr* end, TypeId target) {
    if (it == end) {
        if (type == target) return true;
        return type->isOptional() && type->wrapped == target && type->unwrap(value) != nullptr;
    }
    const KeyPathComponent& c = **it;
    if (type != c.rootType() && type->isOptional()) {
        value = type->unwrap(value);
        type = type->wrapped;
        if (!value) return false;
    }
    if (type != c.rootType()) return false;
    // A default-value or forced-unwrap component stores nothing while its optional is empty.
    if (c.isUnwrapping() && !type->unwrap(value)) return false;
    bool ok = false;
    c.read(value, [&](const void* next) { ok = next && writableFrom(next, c.valueType(), it + 1, end, target); });
    return ok;
}

bool modifyFrom(void* value, TypeId type, const ComponentPtr* it, const ComponentPtr* end, TypeId target,
                fundix::FunctionRef<void(void*)> body) {
    if (it == end) {
        if (type == target) {
            body(value);
            return true;
        }
        if (!type->isOptional() || type->wrapped != target) return false;
        void* inner = type->unwrapMutable(value);
        if (!inner) return false;
        body(inner);
        return true;
    }
    const KeyPathComponent& c = **it;
    if (type != c.rootType() && type->isOptional()) {
        value = type->unwrapMutable(value);
        type = type->wrapped;
        if (!value) return false;
    }
    if (type != c.rootType()) return false;
    bool ok = false;
    bool ran = c.modify(value, [&](void* next) { ok = modifyFrom(next, c.valueType(), it + 1, end, target, body); });
    return ran && ok;
}
}  // namespace
}  // namespace detail

using detail::MutationSet;
using detail::ObserverNode;

struct RootStoreEngine::WriteScope {
    explicit WriteScope(const RootStoreEngine& s) : store(const_cast<RootStoreEngine&>(s)) {
        store.lock_.wrlock();
        detail::heldWriteLocks.push_back(&store);
    }
#if STORE_CHECKS
    // An operation finishing here runs its completion handlers under the lock, and their dispatches
    // into this store are refused: every cancel waits for the end of the dispatch.
    fundix::FinishForbidden noFinish{"a reduction of a store (its write lock is held)"};
#endif
    ~WriteScope() {
        // Observers released while the lock was held leave the tree now, before anyone else looks.
        auto removals = std::move(store.deferredRemovals_);
        store.deferredRemovals_.clear();
        for (auto& r : removals) r();
        auto& held = detail::heldWriteLocks;
        held.erase(std::find(held.begin(), held.end(), &store));
        store.lock_.unlock();
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    RootStoreEngine& store;
};

RootStoreEngine::RootStoreEngine(TypeId stateType, TypeId actionType, bool isNested)
    : stateType_(stateType),
      isNested_(isNested),
      observers_(std::make_shared<ObserverNode>()),
      dispatchQueue_(fundix::DispatchQueue::serial("RootStore<" + typeName(actionType) + ">.dispatchQueue",
                                                    fundix::DispatchQueue::QualityOfService::background)) {}

RootStoreEngine::~RootStoreEngine() = default;

bool RootStoreEngine::isDispatchingOnThisThread() const { return detail::holds(this); }

void RootStoreEngine::setAfterCommitHandler(AfterCommitHandler handler) { afterCommit_ = std::move(handler); }

void RootStoreEngine::setForeignEffectHandler(AfterCommitHandler handler) { foreignEffects_ = std::move(handler); }

bool RootStoreEngine::takeForeignEffect(const AnyEffect& effect, const EffectDispatchMethod& method) {
    if (!foreignEffects_) return false;
    foreignEffects_(method, effect);
    return true;
}

void RootStoreEngine::read(const StorePath& path, LockedStores locked, bool fromStore,
                           fundix::FunctionRef<void(const void*, TypeId)> sink) const {
    bool mine = detail::holds(this);
    // A lens read from inside a reducer of this root store would wait for its own write lock.
    if (fromStore && mine && !path.empty())
        detail::report("Store/RootStore", __LINE__, "Shouldn't access value through Store from reducers, use MutatingStore.value instead");
    bool listed = std::find(locked.begin(), locked.end(), this) != locked.end();
    struct ReadScope {
        fundix::RWLock* lock;
        ~ReadScope() {
            if (lock) lock->unlock();
        }
    } scope{listed || mine ? nullptr : &lock_};
    if (scope.lock) lock_.rdlock();
    if (path.empty()) return sink(statePointer(), stateType_);
    walkValue(statePointer(), stateType_, path.components().data(), path.components().data() + path.count(), sink);
}

bool RootStoreEngine::writablePath(const StorePath& path, TypeId valueType) const {
    auto* b = path.components().data();
    return detail::writableFrom(statePointer(), stateType_, b, b + path.count(), valueType);
}

// A map's key-set-change watchers (a dictionary store's) when a write names entries of the map:
// reading the key set costs the whole map, so they are woken only when one of the named entries
// appears or goes, which the presence of each entry before and after the write tells. (A key
// publisher's watcher is woken by every entry write: it publishes the keys again each time.)
namespace {
struct KeySetWatch {
    ObserverNode* node;
    std::vector<std::vector<ComponentPtr>> entries;  // the full path of each named entry
    std::vector<bool> present;

    static bool isPresent(const void* state, TypeId stateType, const std::vector<ComponentPtr>& path) {
        bool present = false;
        walkValue(state, stateType, path.data(), path.data() + path.size(), [&](const void* value, TypeId type) {
            present = value && (!type->isOptional() || type->unwrap(value) != nullptr);
        });
        return present;
    }
    void before(const void* state, TypeId stateType) {
        for (const auto& e : entries) present.push_back(isPresent(state, stateType, e));
    }
    bool changed(const void* state, TypeId stateType) const {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (isPresent(state, stateType, entries[i]) != present[i]) return true;
        return false;
    }
};
}  // namespace

// The observers one write affects. Observers below map entries are indexed by key: a write that
// names its keys visits only those entries; any other write at or above a map copies the observed
// entries before it and, after it, visits only the entries that differ (or cannot be compared).
struct RootStoreEngine::WriteCollector {
    // The observed entries of one map, with the full path of the map to find it again after the write
    // and the copies of their values from before it.
    struct Map {
        std::vector<ComponentPtr> path;
        const ObserverNode* node;
        std::shared_ptr<const detail::EntryIndex> index;
        std::any copies;
    };

    std::vector<std::shared_ptr<AnyStoreObserver>> affected;
    std::unordered_set<const AnyStoreObserver*> seen;
    // Observers with old values below the compared entries: read before the write like the others'.
    std::vector<std::shared_ptr<AnyStoreObserver>> pending;
    std::unordered_set<const AnyStoreObserver*> pendingSeen;
    std::vector<Map> maps;
    // The copies the previous write left, and those this one leaves.
    std::vector<detail::EntryCopies> previous;
    std::vector<detail::EntryCopies> left;
    std::vector<ComponentPtr> trail;  // the path of the node being visited
    // Key-set watchers decided apart, after the write (see `KeySetWatch`).
    std::unordered_set<const ObserverNode*> skipped;

    template <class F>
    void enumerate(ObserverNode& node, F&& f) {
        if (!skipped.empty() && skipped.contains(&node)) return;
        f(node);
        for (auto& [_, n] : node.children) enumerate(*n, f);
        for (auto& [_, n] : node.entries) enumerate(*n, f);
    }
    void addAll(ObserverNode& node) {
        enumerate(node, [&](ObserverNode& n) {
            for (const auto& ref : n.refs)
                if (auto o = ref->observer())
                    if (seen.insert(o.get()).second) affected.push_back(std::move(o));
        });
    }
    void addPending(ObserverNode& node) {
        enumerate(node, [&](ObserverNode& n) {
            for (const auto& ref : n.refs)
                if (auto o = ref->observer())
                    if (o->options().contains(StoreObservingOptions::oldValue) && pendingSeen.insert(o.get()).second)
                        pending.push_back(std::move(o));
        });
    }

    // Visits `node` (standing for `value` of `type`, null when unknown) and every node below it.
    // `keys`: the entries of this node's map that the write names.
    void visit(ObserverNode& node, const void* value, TypeId type, const std::vector<ComponentPtr>* keys) {
        if (!skipped.empty() && skipped.contains(&node)) return;
        if (!node.hasEntriesBelow) return addAll(node);
        for (const auto& ref : node.refs)
            if (auto o = ref->observer())
                if (seen.insert(o.get()).second) affected.push_back(std::move(o));
        for (auto& [c, child] : node.children) {
            const void* from = detail::valueFor(*c, value, type);
            if (!from || !child->hasEntriesBelow || c->kind() != KeyPathComponent::Kind::member) {
                visit(*child, nullptr, nullptr, nullptr);
                continue;
            }
            trail.push_back(c);
            c->read(from, [&](const void* next) { visit(*child, next, c->valueType(), nullptr); });
            trail.pop_back();
        }
        if (node.entries.empty()) return;
        if (keys) {
            for (const auto& k : *keys)
                if (auto* n = node.child(k)) addAll(*n);
            return;
        }
        auto index = entryIndex(node);
        const void* from = detail::valueFor(*index->sample, value, type);
        if (!from || !index->table) {
            for (auto* n : index->nodes) addAll(*n);
            return;
        }
        auto copies = std::find_if(previous.begin(), previous.end(), [&](const auto& c) {
            return c.node == &node && c.index == index && c.map == from && c.values.has_value();
        });
        maps.push_back(Map{trail, &node, index, copies != previous.end() ? std::move(copies->values) : index->table->capture(from)});
        for (auto* n : index->withOldValues) addPending(*n);
    }

    static std::shared_ptr<const detail::EntryIndex> entryIndex(ObserverNode& node) {
        if (node.entryIndex) return node.entryIndex;
        auto index = std::make_shared<detail::EntryIndex>();
        std::vector<const KeyPathComponent*> components;
        for (auto& [c, child] : node.entries) {
            components.push_back(c.get());
            index->nodes.push_back(child.get());
            bool wantsOld = false;
            child->enumerate([&](ObserverNode& n) {
                for (const auto& ref : n.refs)
                    if (auto o = ref->observer()) wantsOld = wantsOld || o->options().contains(StoreObservingOptions::oldValue);
            });
            if (wantsOld) index->withOldValues.push_back(child.get());
        }
        index->sample = node.entries.begin()->first;
        index->table = index->sample->entryTable(components);
        node.entryIndex = index;
        return index;
    }

    // After the write: the entries that differ from their copies join the affected observers.
    void compare(const void* state, TypeId stateType) {
        for (auto& map : maps) {
            auto* b = map.path.data();
            walkValue(state, stateType, b, b + map.path.size(), [&](const void* value, TypeId type) {
                const auto& nodes = map.index->nodes;
                const void* from = detail::valueFor(*map.index->sample, value, type);
                if (!from) {
                    for (auto* n : nodes) addAll(*n);
                    return;
                }
                map.index->table->update(from, map.copies, [&](std::size_t i) { addAll(*nodes[i]); });
                left.push_back(detail::EntryCopies{map.node, map.index, from, std::move(map.copies)});
            });
        }
    }
};

void RootStoreEngine::mutate(const StorePath& path, TypeId valueType, fundix::FunctionRef<void(void*, bool&)> body) {
    write(path, valueType, nullptr, body);
}

void RootStoreEngine::mutateEntries(const StorePath& path, TypeId valueType, const std::vector<ComponentPtr>& keys,
                                    fundix::FunctionRef<void(void*, bool&)> body) {
    write(path, valueType, &keys, body);
}

void RootStoreEngine::write(const StorePath& path, TypeId valueType, const std::vector<ComponentPtr>* keys,
                            fundix::FunctionRef<void(void*, bool&)> body) {
    MutationSet* set = mutationSet_.load();
    // Outside a dispatch running on this thread there is nothing to record the write in; the view
    // has reported the misuse.
    if (!set || !detail::holds(this)) return;
    auto changed = detail::walkChangedPath(observers_.get(), path);
    const bool observed = !changed.matching.empty() || !changed.nested.empty() || !changed.entryKeySets.empty();
    // Observers of the path are looked at (old values read, entries copied) only for a write that can
    // be made; a write nobody observes finds that out by making it.
    if (observed && !writablePath(path, valueType)) return;

    WriteCollector collector;
    // Taken even by a write that changes nothing, and by one made inside this one's body: the copies
    // stand only for the state the previous write left.
    collector.previous = std::move(lastCopies_);
    lastCopies_.clear();
    auto* b = path.components().data();
    std::vector<KeySetWatch> keySets;
    for (auto* node : changed.entryKeySets) keySets.push_back(KeySetWatch{node, {path.components()}, {}});
    if (keys && !keys->empty()) {
        for (auto* node : changed.matching) {
            auto* any = node->child(markers::anyElement());
            auto* keySet = any ? any->child(markers::keySetChange()) : nullptr;
            if (!keySet) continue;
            KeySetWatch watch{keySet, {}, {}};
            for (const auto& k : *keys) {
                watch.entries.push_back(path.components());
                watch.entries.back().push_back(k);
            }
            keySets.push_back(std::move(watch));
        }
    }
    for (auto& watch : keySets) {
        collector.skipped.insert(watch.node);
        watch.before(statePointer(), stateType_);
        // A watcher that wants the old key set reads it now, while it may still change.
        WriteCollector oldValues;
        oldValues.addPending(*watch.node);
        for (auto& o : oldValues.pending)
            if (collector.pendingSeen.insert(o.get()).second) collector.pending.push_back(std::move(o));
    }
    if (!changed.matching.empty()) {
        collector.trail = path.components();
        walkValue(statePointer(), stateType_, b, b + path.count(), [&](const void* value, TypeId type) {
            for (auto* node : changed.matching) collector.visit(*node, value, type, keys);
        });
    }
    for (auto* node : changed.nested) collector.addAll(*node);

    const AnyRootStore* self = this;
    LockedStores locked(&self, 1);
    for (const auto* list : {&collector.affected, &collector.pending}) {
        for (const auto& o : *list) {
            if (!o->options().contains(StoreObservingOptions::oldValue)) continue;
            std::any v = o->getValue(locked);
            set->oldValues.try_emplace(o.get(), MutationSet::Captured{o, std::move(v)});
        }
    }

    bool unchanged = false;
    bool made = detail::modifyFrom(mutableStatePointer(), stateType_, b, b + path.count(), valueType, [&](void* v) { body(v, unchanged); });
    if (unchanged || !made) {
        lastCopies_.clear();
        return;
    }
    collector.compare(statePointer(), stateType_);
    lastCopies_ = std::move(collector.left);
    collector.skipped.clear();
    for (const auto& watch : keySets)
        if (watch.changed(statePointer(), stateType_)) collector.addAll(*watch.node);
    for (auto& o : collector.affected)
        if (set->marked.insert(o.get()).second) set->observers.push_back(std::move(o));
}

void RootStoreEngine::performDispatch(fundix::FunctionRef<void()> reduce) {
    // The thread already runs a reducer of this root store: taking the lock again would deadlock
    // (or, with a recursive lock, lose the outer writes). The action is dropped.
    if (detail::holds(this)) {
        detail::report("Store/RootStore", __LINE__,
                       "Shouldn't dispatch actions directly on Store from reducers, use MutatingStore.dispatch instead");
        return;
    }
    MutationSet set;
    set.effects.swap(detail::spareEffects);
    {
        // Cancels asked for by the reducers stop their operations after the lock is released and the
        // observers are told, before the other effects run.
        fundix::CancelDeferral deferral;
        {
            WriteScope scope(*this);
            mutationSet_.store(&set);
            struct Uninstall {
                RootStoreEngine& store;
                MutationSet* set;
                ~Uninstall() {
                    // Only a mismatch goes to the assertion hook (no hook call per dispatch).
                    if (store.mutationSet_.load() != set) detail::report("Store/RootStore", __LINE__, "");
                    store.mutationSet_.store(nullptr);
                }
            } uninstall{*this, &set};
            reduce();
            if (!isNested_) captureNewValues(set);
        }
        if (isNested_) captureNewValues(set);
        notify(set);
    }
    runAfterCommit(set);
    set.effects.clear();
    auto& spare = detail::spareEffects;
    if (set.effects.capacity() > spare.capacity() && set.effects.capacity() <= detail::keptEffects) spare.swap(set.effects);
}

void RootStoreEngine::captureNewValues(MutationSet& set) {
    const AnyRootStore* self = this;
    LockedStores locked(&self, 1);
    for (const auto& o : set.observers) {
        if (!o->options().contains(StoreObservingOptions::newValue)) continue;
        set.newValues.insert_or_assign(o.get(), MutationSet::Captured{o, o->getValue(locked)});
    }
}

void RootStoreEngine::notify(MutationSet& set) {
    if (set.observers.empty()) return;
    auto list = set.observers;
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->depth() < b->depth(); });
    std::vector<AnyStoreChange> changes;
    changes.reserve(list.size());
    for (const auto& o : list) {
        auto old = set.oldValues.find(o.get());
        auto neu = set.newValues.find(o.get());
        changes.push_back(o->makeChange(old == set.oldValues.end() ? std::any() : old->second.value,
                                        neu == set.newValues.end() ? std::any() : neu->second.value));
    }
    for (std::size_t i = 0; i < list.size(); ++i) list[i]->deliver(std::move(changes[i]), list[i]->queue());
}

void RootStoreEngine::enqueue(AnyEffect effect, const EffectDispatchMethod& method) {
    if (effect.actionType != rootActionType()) {
        detail::report("Store/RootStore", __LINE__, "");
        return;
    }
    MutationSet* set = mutationSet_.load();
    if (!set || !detail::holds(this)) return;  // no running dispatch on this thread to join
    if (method.kind() == EffectDispatchMethod::Kind::now) return runEffect(effect, true);
    effect.own();  // it waits: a lent action is taken from its maker
    if (method.kind() == EffectDispatchMethod::Kind::inCurrentScope) {
        set->inScope.emplace_back(set->reducerRun, std::move(effect));
        return;
    }
    set->effects.emplace_back(method, std::move(effect));
}

void RootStoreEngine::beginReducerRun() {
    if (MutationSet* set = mutationSet_.load()) ++set->reducerRun;
}

void RootStoreEngine::runInScopeEffects() {
    MutationSet* set = mutationSet_.load();
    if (!set) return;
    // Only the effects this run scheduled: an outer run's wait for the end of the outer run, after all
    // of its writes (a nested `now` dispatch ran them early, ahead of the rest of the outer reducer).
    const int run = set->reducerRun;
    auto& effects = set->inScope;
    if (effects.empty()) {
        --set->reducerRun;
        return;
    }
    std::vector<AnyEffect> taken;
    auto mine = std::stable_partition(effects.begin(), effects.end(), [run](const auto& e) { return e.first != run; });
    for (auto it = mine; it != effects.end(); ++it) taken.push_back(std::move(it->second));
    effects.erase(mine, effects.end());
    for (auto& e : taken) runEffect(e, true);
    --set->reducerRun;
}

void RootStoreEngine::runAfterCommit(MutationSet& set) {
    if (set.effects.empty()) return;
    auto self = std::static_pointer_cast<RootStoreEngine>(shared_from_this());
    for (auto& [method, effect] : set.effects) {
        // Each effect is released once it ran or moved on, while the memory it frees is still
        // warm, rather than all of them together at the end.
        struct Release {
            AnyEffect& effect;
            ~Release() { effect = AnyEffect(); }
        } release{effect};
        if (afterCommit_) {
            afterCommit_(method, effect);
            continue;
        }
        // An effect run here and now is run in place; one handed to a queue or run loop moves there.
        auto later = [&self, &effect] { return [self, effect = std::move(effect)]() mutable { self->runEffect(effect, false); }; };
        switch (method.kind()) {
        case EffectDispatchMethod::Kind::now:
        case EffectDispatchMethod::Kind::inCurrentScope:
            break;
        case EffectDispatchMethod::Kind::async:
            method.queue()->async(later());
            break;
        case EffectDispatchMethod::Kind::on:
            if (method.runLoop() == fundix::RunLoop::main() && fundix::MainExecutor::isMainThread())
                runEffect(effect, false);
            else
                method.runLoop()->perform(later());
            break;
        case EffectDispatchMethod::Kind::syncAfter:
            runEffect(effect, false);
            break;
        case EffectDispatchMethod::Kind::defaultBackground:
            dispatchQueue_->async(later());
            break;
        case EffectDispatchMethod::Kind::mainOrAsync:
            if (fundix::MainExecutor::isMainThread())
                runEffect(effect, false);
            else
                fundix::RunLoop::main()->perform(later());
            break;
        }
    }
}

namespace {
// Beyond this many paths added for one registration, dependent keys are taken to go on without end.
constexpr std::size_t maxDependentPaths = 256;

// Whether a component of the paths starts at a type with dependent keys.
bool namesDependentKeys(const std::vector<StorePath>& paths) {
    for (const auto& path : paths)
        for (const auto& c : path)
            if (c->rootType()->keyPathsAffecting) return true;
    return false;
}

// The key paths that affect a component, as its root type answers, kept by component: the answer
// follows from the component alone, and a type builds its keys to answer it (2 to 6 microseconds for
// a row of the sync or merge screen, where each of thousands of rows registers its observers). Only
// components of types with dependent keys are kept, and no more than a bounded number of them.
using Dependencies = std::shared_ptr<const std::vector<AnyKeyPath>>;
Dependencies dependenciesOf(const ComponentPtr& c) {
    static constexpr std::size_t maxKept = 4096;
    struct Kept {
        std::shared_mutex mutex;
        std::unordered_map<ComponentPtr, Dependencies, ComponentHash, ComponentEqual> answers;
    };
    static auto* kept = new Kept();  // never destroyed: observers may register while the process exits
    {
        std::shared_lock lock(kept->mutex);
        if (auto it = kept->answers.find(c); it != kept->answers.end()) return it->second;
    }
    const TypeId root = c->rootType();
    auto answer = std::make_shared<const std::vector<AnyKeyPath>>(root->keyPathsAffecting(AnyKeyPath{{c}, root, c->valueType()}));
    std::unique_lock lock(kept->mutex);
    if (kept->answers.size() < maxKept) kept->answers.emplace(c, answer);
    return answer;
}

// The paths with the paths of the keys that affect their components: for each component whose root
// type names dependent keys, each key path that changes it, after the components before it (those
// after it are dropped). An added path is widened in turn from where it departs, since a derived key
// may depend on another derived key, which no write ever reaches; each path is kept once.
std::vector<StorePath> widenedByDependentKeys(const std::vector<StorePath>& paths) {
    std::vector<StorePath> out;
    std::vector<std::size_t> from;  // where each path departs from the one it was added for
    for (const auto& p : paths) {
        if (std::find(out.begin(), out.end(), p) != out.end()) continue;
        out.push_back(p);
        from.push_back(0);
    }
    for (std::size_t n = 0; n < out.size(); ++n) {
        const StorePath path = out[n];  // a copy: the list grows below
        for (std::size_t i = from[n]; i < path.count(); ++i) {
            const ComponentPtr& c = path[i];
            const TypeId root = c->rootType();
            if (!root->keyPathsAffecting) continue;
            const Dependencies dependencies = dependenciesOf(c);
            for (const auto& dependency : *dependencies) {
                if (dependency.components.empty()) continue;
                if (dependency.components.front()->rootType() != root) {
                    detail::report("Store/RootStore", __LINE__, "Key paths affecting a key of " + typeName(root) + " must start at " + typeName(root));
                    continue;
                }
                std::vector<ComponentPtr> components(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i));
                components.insert(components.end(), dependency.components.begin(), dependency.components.end());
                StorePath added(std::move(components));
                if (std::find(out.begin(), out.end(), added) != out.end()) continue;
                if (out.size() >= paths.size() + maxDependentPaths) {
                    detail::report("Store/RootStore", __LINE__, "Key paths affecting a key of " + typeName(root) + " do not end");
                    return out;
                }
                out.push_back(std::move(added));
                from.push_back(i);
            }
        }
    }
    return out;
}
}  // namespace

void RootStoreEngine::addObserver(const std::shared_ptr<AnyStoreObserver>& observer, const std::vector<StorePath>& observedPaths,
                                  const std::vector<StorePath>& observedNestedPaths) {
    if (observedPaths.empty() && observedNestedPaths.empty()) {
        detail::report("Store/RootStore", __LINE__, "");
        return;
    }
    // An observer of a derived key hears of writes at the keys it is derived from.
    std::vector<StorePath> widenedNested, widened;
    if (namesDependentKeys(observedNestedPaths)) widenedNested = widenedByDependentKeys(observedNestedPaths);
    if (namesDependentKeys(observedPaths)) widened = widenedByDependentKeys(observedPaths);
    const std::vector<StorePath>& nestedPaths = widenedNested.empty() ? observedNestedPaths : widenedNested;
    const std::vector<StorePath>& paths = widened.empty() ? observedPaths : widened;
    std::any initial;
    StoreObservingOptions options = observer->options();
    {
        std::optional<WriteScope> scope;
        if (!detail::holds(this)) scope.emplace(*this);

        for (const auto& nested : nestedPaths) {
            auto changed = detail::walkChangedPath(observers_.get(), nested);
            changed.matching.insert(changed.matching.end(), changed.nested.begin(), changed.nested.end());
            for (auto* node : changed.matching) {
                node->enumerate([&](ObserverNode& n) {
                    auto it = std::find_if(n.refs.begin(), n.refs.end(), [&](const auto& ref) {
                        auto o = ref->observer();
                        return !o || o == observer;
                    });
                    if (it != n.refs.end()) n.refs.erase(it);
                });
            }
        }

        std::shared_ptr<AnyStoreObservingRef> ref = paths.empty() ? nullptr : observer->makeReference();
        std::weak_ptr<AnyRootStore> weakSelf = weak_from_this();
        for (std::size_t n = 0; n < paths.size(); ++n) {
            const StorePath& path = paths[n];
            if (std::find(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(n), path) != paths.begin() + static_cast<std::ptrdiff_t>(n))
                continue;
            std::vector<ObserverNode*> way;
            std::shared_ptr<ObserverNode> node = observers_;
            for (const auto& c : path) {
                // As a write walks the tree: an identity step (a store reached through an identity
                // key path) names no node of its own.
                if (c->isUnwrapping() || c->kind() == KeyPathComponent::Kind::identity) continue;
                way.push_back(node.get());
                if (c->isKeyed()) {
                    for (auto* above : way) above->hasEntriesBelow = true;
                    // A new entry, or new observers below one (which may want old values).
                    node->entryIndex.reset();
                }
                auto& child = node->slot(c);
                if (!child) child = std::make_shared<ObserverNode>();
                node = child;
            }
            node->refs.push_back(ref);
            observer->addRemoval([weakSelf, node, ref] {
                if (auto self = std::static_pointer_cast<RootStoreEngine>(weakSelf.lock())) self->removeReference(node, ref.get());
            });
        }
        if (options.contains(StoreObservingOptions::initial) && options.contains(StoreObservingOptions::newValue)) {
            const AnyRootStore* self = this;
            initial = observer->getValue(LockedStores(&self, 1));
        }
    }
    if (paths.empty() || !options.contains(StoreObservingOptions::initial)) return;
    if (options.contains(StoreObservingOptions::newValue) && !initial.has_value())
        detail::report("Store/RootStore", __LINE__, "Could not get initial value whilst it's requested");
    observer->setOptions(options - StoreObservingOptions::initial);
    observer->deliver(observer->makeChange(std::any(), initial), StoreObservingDispatchMethod::sync());
}

void RootStoreEngine::removeReference(const std::shared_ptr<ObserverNode>& node, const void* reference) {
    auto erase = [node, reference] {
        auto it = std::find_if(node->refs.begin(), node->refs.end(), [&](const auto& r) { return r.get() == reference; });
        if (it != node->refs.end()) node->refs.erase(it);
    };
    // Released inside a reducer or a `now` effect of this root store: the thread holds the write
    // lock already, and the tree may be in use further up the stack.
    if (detail::holds(this)) {
        deferredRemovals_.push_back(std::move(erase));
        return;
    }
    WriteScope scope(*this);
    erase();
}

}  // namespace store
