#include "tesselcore/Sync/SyncRows.h"

#include <stdexcept>

#include <fundix/Text.h>

namespace tesselcore {

using tessel::FileId;

SyncRows::SyncRows(Map rows) : rows_(std::move(rows)) { reindex(); }

SyncRows::SyncRows(const SyncRows& other) : rows_(other.rows_) { reindex(); }

// The moved map keeps its nodes, so the positions the slots hold stay valid in this one.
SyncRows::SyncRows(SyncRows&& other) noexcept
    : rows_(std::move(other.rows_)), slots_(std::move(other.slots_)), indexed_(std::exchange(other.indexed_, 0)) {
    other.rows_.clear();
    other.slots_.clear();
}

SyncRows& SyncRows::operator=(const SyncRows& other) {
    if (this != &other) {
        rows_ = other.rows_;
        reindex();
    }
    return *this;
}

SyncRows& SyncRows::operator=(SyncRows&& other) noexcept {
    if (this != &other) {
        rows_ = std::move(other.rows_);
        slots_ = std::move(other.slots_);
        indexed_ = std::exchange(other.indexed_, 0);
        other.rows_.clear();
        other.slots_.clear();
    }
    return *this;
}

SyncRows::iterator SyncRows::find(const FileId& id) {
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
    auto it = find(id);
    if (it == end()) throw std::out_of_range("no row for " + id.rawValue);
    return it->second;
}

SyncRows::iterator SyncRows::erase(const_iterator position) {
    unindex(position->first);
    return rows_.erase(position);
}

SyncRows::size_type SyncRows::erase(const FileId& id) {
    auto it = find(id);
    if (it == end()) return 0;
    erase(it);
    return 1;
}

void SyncRows::clear() {
    rows_.clear();
    slots_.clear();
    indexed_ = 0;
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

void SyncRows::index(iterator row) {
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
