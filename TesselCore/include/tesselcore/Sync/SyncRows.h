#pragma once
// The rows of a project's sync screen by file, in key order, with a hashed look-up by file id beside
// the order. The order is what the screen and every walk over the rows see; the look-up answers
// `find` in the same time whatever the project's size (a project of 10,000 rows made each look-up
// of the ordered tree compare a dozen ids, out of cache).
//
// The look-up holds positions in the ordered map, not copies of rows: a row written in place (a
// field, or the whole row through an iterator or `operator[]`) is read back as it now stands, and
// only the insertions and removals below change what the look-up holds. Every way of adding or
// removing a row goes through this class, so the look-up can never disagree with the rows. A copy
// rebuilds it (the copy of the map already costs one pass over the rows); a move keeps it.

#include <cstddef>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include <tesselmodel/Identifier.h>

#include "tesselcore/Sync/SyncItem.h"

namespace tesselcore {

class SyncRows {
public:
    using Map = std::map<tessel::FileId, SyncItem>;
    using key_type = Map::key_type;
    using mapped_type = Map::mapped_type;
    using value_type = Map::value_type;
    using size_type = Map::size_type;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    static constexpr std::string_view typeName = "SyncRows";

    SyncRows() = default;
    SyncRows(Map rows);  // NOLINT: implicit, the rows a model is made from
    SyncRows(std::initializer_list<value_type> rows) : SyncRows(Map(rows)) {}
    SyncRows(const SyncRows& other);
    SyncRows(SyncRows&& other) noexcept;
    SyncRows& operator=(const SyncRows& other);
    SyncRows& operator=(SyncRows&& other) noexcept;
    ~SyncRows() = default;

    // The rows as an ordered map, for readers that take one.
    const Map& map() const { return rows_; }
    operator const Map&() const { return rows_; }  // NOLINT: implicit, for readers of a map

    iterator begin() { return rows_.begin(); }
    iterator end() { return rows_.end(); }
    const_iterator begin() const { return rows_.begin(); }
    const_iterator end() const { return rows_.end(); }
    const_iterator cbegin() const { return rows_.cbegin(); }
    const_iterator cend() const { return rows_.cend(); }
    size_type size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }

    iterator find(const tessel::FileId& id);
    const_iterator find(const tessel::FileId& id) const;
    bool contains(const tessel::FileId& id) const { return find(id) != end(); }
    size_type count(const tessel::FileId& id) const { return contains(id) ? 1 : 0; }
    // The row of `id`; throws `std::out_of_range` when there is none, as the map's `at` does.
    const SyncItem& at(const tessel::FileId& id) const;
    SyncItem& at(const tessel::FileId& id);

    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        return added(rows_.emplace(std::forward<Args>(args)...));
    }
    template <class... Args>
    std::pair<iterator, bool> try_emplace(const tessel::FileId& id, Args&&... args) {
        return added(rows_.try_emplace(id, std::forward<Args>(args)...));
    }
    std::pair<iterator, bool> insert(value_type row) { return added(rows_.insert(std::move(row))); }
    std::pair<iterator, bool> insert_or_assign(const tessel::FileId& id, SyncItem row) {
        return added(rows_.insert_or_assign(id, std::move(row)));
    }
    iterator erase(const_iterator position);
    iterator erase(iterator position) { return erase(const_iterator(position)); }
    size_type erase(const tessel::FileId& id);
    void clear();

private:
    // Open addressing with linear probing over positions in `rows_`; a slot's hash is never 0, and 0
    // marks an empty slot. Kept at most three quarters full.
    struct Slot {
        std::size_t hash = 0;
        iterator row;
    };

    std::pair<iterator, bool> added(std::pair<iterator, bool> result) {
        if (result.second) index(result.first);
        return result;
    }
    static std::size_t hashOf(const tessel::FileId& id);
    // The slot holding `id`, or the empty slot where a search for it ends.
    std::size_t slotOf(const tessel::FileId& id, std::size_t hash) const;
    void index(iterator row);
    void unindex(const tessel::FileId& id);
    void reindex();
    void grow();

    Map rows_;
    std::vector<Slot> slots_;  // empty, or a power of two in size
    std::size_t indexed_ = 0;
};

}  // namespace tesselcore
