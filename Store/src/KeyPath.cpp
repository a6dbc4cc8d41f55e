/*
 * Gives key paths and store paths their hashing and equality, and walks them through type-erased
 * values. Component hashes are folded in order and equality goes component by component, so paths
 * built separately still match. The walk recurses from a value to the one its path names and lends
 * the sink a pointer to it, or null where the path cannot go on. A store path's component list is
 * immutable and shared, so appending or dropping leaves existing paths as they were.
 */
#include "store/KeyPath.h"

#include <cxxabi.h>

#include <any>
#include <cstdlib>

#include "store/StorePath.h"

namespace store {

namespace detail {

std::string fallbackTypeName(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, hence the free below. On failure the mangled
    // name is used.
    char* raw = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && raw ? raw : type.name();
    std::free(raw);
    // Drop namespace qualifiers, also inside template arguments.
    std::string out;
    std::size_t start = 0;
    // Each token keeps what follows its last "::", so a::Box<b::Item> becomes Box<Item>. The step
    // at name.size() flushes the last token, which no delimiter closes.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '<' || name[i] == '>' || name[i] == ',' || name[i] == ' ') {
            std::string_view token(name.data() + start, i - start);
            auto colon = token.rfind("::");
            if (colon != std::string_view::npos) token.remove_prefix(colon + 2);
            out += token;
            if (i < name.size()) out += name[i];
            start = i + 1;
        }
    }
    return out;
}

// The seed is shifted into the mix, so the result depends on the order of the parts as well as on
// their values.
std::size_t combineHash(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hashBytes(const void* data, std::size_t size) {
    // FNV-1a over the bytes.
    std::size_t h = 14695981039346656037ULL;
    auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ULL;
    return h;
}

std::size_t hashText(std::string_view text) { return hashBytes(text.data(), text.size()); }

namespace {
// Stands in a path for something to observe, not a value to reach: reading yields null and
// modifying does nothing. Equality and the hash both go by the index.
class MarkerComponent final : public KeyPathComponent {
public:
    explicit MarkerComponent(int index)
        : KeyPathComponent(typeId<CollectionAnyObserving>(), typeId<std::optional<std::any>>(),
                           combineHash(0x6d61726b, static_cast<std::size_t>(index))),
          index_(index) {}
    Kind kind() const override { return Kind::marker; }
    void read(const void*, fundix::FunctionRef<void(const void*)> sink) const override { sink(nullptr); }
    bool modify(void*, fundix::FunctionRef<void(void*)>) const override { return false; }

private:
    bool equals(const KeyPathComponent& other) const override {
        // The cast holds only if the other component is a marker too, so kinds must be matched
        // before this is called.
        return static_cast<const MarkerComponent&>(other).index_ == index_;
    }
    int index_;
};
}  // namespace
}  // namespace detail

namespace markers {
// Each marker is one shared instance made on first use. The indices 0 to 3 must stay distinct, or
// two markers would compare equal.
const ComponentPtr& anyElement() {
    static const ComponentPtr c = std::make_shared<detail::MarkerComponent>(0);
    return c;
}
const ComponentPtr& nestedChange() {
    static const ComponentPtr c = std::make_shared<detail::MarkerComponent>(1);
    return c;
}
const ComponentPtr& keySet() {
    static const ComponentPtr c = std::make_shared<detail::MarkerComponent>(2);
    return c;
}
const ComponentPtr& keySetChange() {
    static const ComponentPtr c = std::make_shared<detail::MarkerComponent>(3);
    return c;
}
}  // namespace markers

bool operator==(const AnyKeyPath& a, const AnyKeyPath& b) {
    if (a.components.size() != b.components.size()) return false;
    for (std::size_t i = 0; i < a.components.size(); ++i)
        if (!(*a.components[i] == *b.components[i])) return false;
    return true;
}

std::size_t AnyKeyPath::hash() const {
    std::size_t h = components.size();
    for (const auto& c : components) h = detail::combineHash(h, c->hash());
    return h;
}

namespace {
void walkFrom(const void* value, TypeId type, const ComponentPtr* it, const ComponentPtr* end,
              fundix::FunctionRef<void(const void*, TypeId)> sink) {
    if (it == end) return sink(value, type);
    const KeyPathComponent& c = **it;
    TypeId root = c.rootType();
    // One optional layer is opened, and only if the component does not start at the optional
    // itself.
    if (type != root && type->isOptional()) {
        // Optional chaining: look through a filled optional; an empty one ends the walk.
        value = type->unwrap(value);
        type = type->wrapped;
        if (!value) return sink(nullptr, c.valueType());
    }
    // Null comes with the value type of the component where the walk stopped, not the type at the
    // path's end.
    if (type != root) return sink(nullptr, c.valueType());
    // The rest of the path is walked inside the callback, while the pointer lent by the read is
    // still valid.
    c.read(value, [&](const void* next) {
        if (!next) return sink(nullptr, c.valueType());
        walkFrom(next, c.valueType(), it + 1, end, sink);
    });
}
}  // namespace

void walkValue(const void* start, TypeId startType, const ComponentPtr* begin, const ComponentPtr* end,
               fundix::FunctionRef<void(const void*, TypeId)> sink) {
    walkFrom(start, startType, begin, end, sink);
}

// --- StorePath -------------------------------------------------------------------------------------

namespace {
std::size_t hashComponents(const std::vector<ComponentPtr>& components) {
    std::size_t h = components.size();
    for (const auto& c : components) h = detail::combineHash(h, c->hash());
    return h;
}
const std::shared_ptr<const std::vector<ComponentPtr>>& emptyComponents() {
    static const auto empty = std::make_shared<const std::vector<ComponentPtr>>();
    return empty;
}
}  // namespace

// Zero is also what hashComponents gives for an empty list, so a default path equals one built
// from no components.
StorePath::StorePath() : components_(emptyComponents()), hash_(0) {}

// The hash is computed from components_, so that member must stay declared before hash_.
StorePath::StorePath(std::vector<ComponentPtr> components)
    : components_(std::make_shared<const std::vector<ComponentPtr>>(std::move(components))),
      hash_(hashComponents(*components_)) {}

StorePath StorePath::appending(const ComponentPtr& component) const {
    std::vector<ComponentPtr> c;
    c.reserve(count() + 1);
    c = *components_;
    c.push_back(component);
    return StorePath(std::move(c));
}

StorePath StorePath::appending(const std::vector<ComponentPtr>& components) const {
    if (components.empty()) return *this;
    std::vector<ComponentPtr> c;
    c.reserve(count() + components.size());
    c.insert(c.end(), components_->begin(), components_->end());
    c.insert(c.end(), components.begin(), components.end());
    return StorePath(std::move(c));
}

StorePath StorePath::droppingLast(std::size_t n) const {
    // Keeps the end iterator from passing the start: of three components, n = 2 leaves one and n =
    // 5 gives the empty path.
    if (n >= count()) return StorePath();
    return StorePath(std::vector<ComponentPtr>(components_->begin(), components_->end() - static_cast<std::ptrdiff_t>(n)));
}

bool operator==(const StorePath& a, const StorePath& b) {
    // A different hash rules equality out and a shared list proves it. Equal hashes may collide,
    // so the components are compared last.
    if (a.hash_ != b.hash_ || a.count() != b.count()) return false;
    if (a.components_ == b.components_) return true;
    for (std::size_t i = 0; i < a.count(); ++i)
        if (!(*a[i] == *b[i])) return false;
    return true;
}

}  // namespace store
