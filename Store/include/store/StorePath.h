#pragma once
// The components from a root state down to one value. The hash is fixed when the path is built, so
// observer lookups hash and compare paths in constant time; equal hashes are confirmed by comparing
// the components.

#include <cstddef>
#include <memory>
#include <vector>

#include "store/KeyPath.h"

namespace store {

class StorePath {
public:
    StorePath();  // the shared empty path
    explicit StorePath(std::vector<ComponentPtr> components);

    std::size_t count() const { return components_->size(); }
    bool empty() const { return components_->empty(); }
    const ComponentPtr& operator[](std::size_t index) const { return (*components_)[index]; }
    const std::vector<ComponentPtr>& components() const { return *components_; }
    auto begin() const { return components_->begin(); }
    auto end() const { return components_->end(); }
    std::size_t hash() const { return hash_; }

    StorePath appending(const ComponentPtr& component) const;
    StorePath appending(const std::vector<ComponentPtr>& components) const;
    StorePath appending(const StorePath& other) const { return appending(other.components()); }
    StorePath droppingLast(std::size_t n = 1) const;

    friend bool operator==(const StorePath& a, const StorePath& b);

private:
    std::shared_ptr<const std::vector<ComponentPtr>> components_;
    std::size_t hash_;
};

}  // namespace store

template <>
struct std::hash<store::StorePath> {
    std::size_t operator()(const store::StorePath& p) const noexcept { return p.hash(); }
};
