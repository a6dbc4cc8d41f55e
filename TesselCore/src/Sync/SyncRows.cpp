#include "tesselcore/Sync/SyncRows.h"

#include <stdexcept>

#include <fundix/Text.h>

namespace tesselcore {

using tessel::FileId;

SyncRows::SyncRows(Map rows) : rows_(std::move(rows)) {
    reindex();
    recount();
}

SyncRows::SyncRows(const SyncRows& other) : rows_(other.rows_), sections_(other.sections_) {
    reindex();
    if (other.uncounted_) recount();
}

// The moved map keeps its nodes, so the positions the slots hold stay valid in this one.
SyncRows::SyncRows(SyncRows&& other) noexcept
    : rows_(std::move(other.rows_)), slots_(std::move(other.slots_)), indexed_(std::exchange(other.indexed_, 0)),
      sections_(std::exchange(other.sections_, {})), uncounted_(std::exchange(other.uncounted_, false)) {
    other.rows_.clear();
    other.slots_.clear();
}

SyncRows& SyncRows::operator=(const SyncRows& other) {
    if (this != &other) {
        rows_ = other.rows_;
        sections_ = other.sections_;
        uncounted_ = false;
        reindex();
        if (other.uncounted_) recount();
    }
    return *this;
}

SyncRows& SyncRows::operator=(SyncRows&& other) noexcept {
    if (this != &other) {
        rows_ = std::move(other.rows_);
        slots_ = std::move(other.slots_);
        indexed_ = std::exchange(other.indexed_, 0);
        sections_ = std::exchange(other.sections_, {});
        uncounted_ = std::exchange(other.uncounted_, false);
        other.rows_.clear();
        other.slots_.clear();
    }
    return *this;
}

SyncRows::Position SyncRows::position(const FileId& id) {
    if (slots_.empty()) return rows_.end();
    const Slot& slot = slots_[slotOf(id, hashOf(id))];
    return slot.hash ? slot.row : rows_.end();
}

SyncRows::const_iterator SyncRows::find(const FileId& id) const {
    if (slots_.empty()) return rows_.end();
    const Slot& slot = slots_[slotOf(id, hashOf(id))];
    return slot.hash ? const_iterator(slot.row) : rows_.end();
}

const SyncItem& SyncRows::at(const FileId& id) const {
    auto it = find(id);
    if (it == end()) throw std::out_of_range("no row for " + id.rawValue);
    return it->second;
}

SyncItem& SyncRows::at(const FileId& id) {
    auto it = position(id);
    if (it == rows_.end()) throw std::out_of_range("no row for " + id.rawValue);
    return uncounted(it)->second;
}

std::size_t SyncRows::countIn(SyncItemSection section) const {
    if (!uncounted_) return sections_[static_cast<std::size_t>(section)];
    std::size_t count = 0;
    for (const auto& [id, row] : rows_) count += row->section == section;
    return count;
}

SyncRows::iterator SyncRows::erase(const_iterator position) {
    count(position->second, -1);
    unindex(position->first);
    return rows_.erase(position);
}

std::pair<SyncRows::iterator, bool> SyncRows::assigned(const FileId& id, SyncItem row) {
    if (auto at = position(id); at != rows_.end()) {
        count(at->second, -1);
        at->second = std::move(row);
        count(at->second, +1);
        return {at, false};
    }
    return added(rows_.emplace(id, std::move(row)));
}

void SyncRows::modifyEntry(const FileId& id, fundix::FunctionRef<void(std::optional<SyncItem>&)> body) {
    auto at = position(id);
    std::optional<SyncItem> entry;
    if (at != rows_.end()) {
        count(at->second, -1);
        entry = std::move(at->second);
    }
    // A body that throws leaves the row as far as it got with it.
    try {
        body(entry);
    } catch (...) {
        if (at != rows_.end()) {
            if (entry) {
                at->second = std::move(*entry);
                count(at->second, +1);
            } else {
                unindex(id);
                rows_.erase(at);
            }
        }
        throw;
    }
    if (entry) {
        if (at != rows_.end()) {
            at->second = std::move(*entry);
            count(at->second, +1);
        } else {
            added(rows_.emplace(id, std::move(*entry)));
        }
    } else if (at != rows_.end()) {
        unindex(id);
        rows_.erase(at);
    }
}

void SyncRows::recount() {
    sections_ = {};
    for (const auto& [id, row] : rows_) count(row, +1);
}

SyncRows::size_type SyncRows::erase(const FileId& id) {
    auto it = position(id);
    if (it == rows_.end()) return 0;
    erase(it);
    return 1;
}

void SyncRows::clear() {
    rows_.clear();
    slots_.clear();
    indexed_ = 0;
    sections_ = {};
    uncounted_ = false;
}

std::size_t SyncRows::hashOf(const FileId& id) {
    const std::size_t h = fundix::keyedHash(id.rawValue);
    return h ? h : 1;
}

std::size_t SyncRows::slotOf(const FileId& id, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (!slot.hash || (slot.hash == hash && slot.row->first == id)) return i;
    }
}

void SyncRows::index(Position row) {
    if ((indexed_ + 1) * 4 > slots_.size() * 3) grow();
    const std::size_t hash = hashOf(row->first);
    slots_[slotOf(row->first, hash)] = Slot{hash, row};
    ++indexed_;
}

// Removes the slot and moves each later slot of its run back into the hole when its own search
// would pass the hole, so that no search stops early at an empty slot.
void SyncRows::unindex(const FileId& id) {
    if (slots_.empty()) return;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = slotOf(id, hashOf(id));
    if (!slots_[hole].hash) return;
    for (std::size_t next = (hole + 1) & mask; slots_[next].hash; next = (next + 1) & mask) {
        const std::size_t home = slots_[next].hash & mask;
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = Slot{};
    --indexed_;
}

void SyncRows::reindex() {
    slots_.clear();
    indexed_ = 0;
    if (rows_.empty()) return;
    std::size_t size = 16;
    while (rows_.size() * 4 > size * 3) size *= 2;
    slots_.resize(size);
    const std::size_t mask = size - 1;
    for (auto row = rows_.begin(); row != rows_.end(); ++row) {
        // Keys are unique: the first empty slot of the run is the row's.
        const std::size_t hash = hashOf(row->first);
        std::size_t i = hash & mask;
        while (slots_[i].hash) i = (i + 1) & mask;
        slots_[i] = Slot{hash, row};
    }
    indexed_ = rows_.size();
}

void SyncRows::grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 16 : slots_.size() * 2));
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.hash) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].hash) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

}  // namespace tesselcore
