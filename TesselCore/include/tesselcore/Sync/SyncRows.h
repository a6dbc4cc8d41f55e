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
//
// Beside them the count of rows in each section is kept, so that the screen's counts of changes are
// read without a walk over every row at each row's update. Each of this class's own operations counts
// what it takes out and puts in (the store writes a row's fields through `modifyEntry`). A row reached
// through a mutable iterator or reference may be changed where no count sees it: from then on the
// counts are taken by a walk, until the rows are replaced whole (a copy, an assignment, `clear`).

#include <array>
#include <cstddef>
#include <optional>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include <fundix/FunctionRef.h>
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

    iterator begin() { return uncounted(rows_.begin()); }
    iterator end() { return uncounted(rows_.end()); }
    const_iterator begin() const { return rows_.begin(); }
    const_iterator end() const { return rows_.end(); }
    const_iterator cbegin() const { return rows_.cbegin(); }
    const_iterator cend() const { return rows_.cend(); }
    size_type size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }

    iterator find(const tessel::FileId& id) { return uncounted(position(id)); }
    const_iterator find(const tessel::FileId& id) const;
    bool contains(const tessel::FileId& id) const { return find(id) != end(); }
    size_type count(const tessel::FileId& id) const { return contains(id) ? 1 : 0; }
    // The row of `id`; throws `std::out_of_range` when there is none, as the map's `at` does.
    const SyncItem& at(const tessel::FileId& id) const;
    SyncItem& at(const tessel::FileId& id);
    // How many rows are in `section`.
    std::size_t countIn(SyncItemSection section) const;

    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        return added(rows_.emplace(std::forward<Args>(args)...));
    }
    template <class... Args>
    std::pair<iterator, bool> try_emplace(const tessel::FileId& id, Args&&... args) {
        return added(rows_.try_emplace(id, std::forward<Args>(args)...));
    }
    std::pair<iterator, bool> insert(value_type row) { return added(rows_.insert(std::move(row))); }
    std::pair<iterator, bool> insert_or_assign(const tessel::FileId& id, SyncItem row) { return assigned(id, std::move(row)); }
    iterator erase(const_iterator position);
    iterator erase(iterator position) { return erase(const_iterator(position)); }
    size_type erase(const tessel::FileId& id);
    void clear();
    // Hands the row of `id` (none when there is none) to `body` and keeps what it leaves: a row, or
    // none to remove it.
    void modifyEntry(const tessel::FileId& id, fundix::FunctionRef<void(std::optional<SyncItem>&)> body);

private:
    // Open addressing with linear probing over positions in `rows_`; a slot's hash is never 0, and 0
    // marks an empty slot. Kept at most three quarters full.
    using Position = Map::iterator;
    struct Slot {
        std::size_t hash = 0;
        Position row;
    };

    std::pair<iterator, bool> added(std::pair<Position, bool> result) {
        if (result.second) {
            index(result.first);
            count(result.first->second, +1);
        }
        return result;
    }
    // Replaces a row there is (insert_or_assign): the old row's section is counted out first.
    std::pair<iterator, bool> assigned(const tessel::FileId& id, SyncItem row);
    void count(const SyncItem& row, int delta) {
        sections_[static_cast<std::size_t>(row->section)] += static_cast<std::size_t>(delta);
    }
    void recount();
    Position position(const tessel::FileId& id);
    iterator uncounted(iterator at) {
        uncounted_ = true;
        return at;
    }
    static std::size_t hashOf(const tessel::FileId& id);
    // The slot holding `id`, or the empty slot where a search for it ends.
    std::size_t slotOf(const tessel::FileId& id, std::size_t hash) const;
    void index(Position row);
    void unindex(const tessel::FileId& id);
    void reindex();
    void grow();

    Map rows_;
    std::vector<Slot> slots_;  // empty, or a power of two in size
    std::size_t indexed_ = 0;
    std::array<std::size_t, 7> sections_{};  // rows by section
    bool uncounted_ = false;                 // a row may have changed where no count saw it
};

}  // namespace tesselcore
