#include "tesselcore/Sync/SyncSelection.h"

#include <set>

namespace tesselcore {

using tessel::FileId;
using Items = std::map<FileId, SyncItem>;

std::optional<fundix::FilePath> sourcePath(const _SyncItem& item) {
    if (item.rename) return item.rename->from();
    if (item.state == SyncItemState::removedLocally || item.state == SyncItemState::removedRemotely) return item.filePath;
    return std::nullopt;
}

std::optional<fundix::FilePath> targetPath(const _SyncItem& item) {
    if (item.rename) return item.rename->to();
    if (item.state == SyncItemState::added || item.state == SyncItemState::remote) return item.filePath;
    return std::nullopt;
}

bool isDownloadableState(SyncItemState state) {
    switch (state) {
        case SyncItemState::loadingRemoteDiff:
        case SyncItemState::loadingRemoteDiffCancelled:
        case SyncItemState::loadingRemoteDiffFailed:
        case SyncItemState::remoteDiffLoaded:
        case SyncItemState::remote:
        case SyncItemState::merge3way:
        case SyncItemState::removedRemotely:
        case SyncItemState::renamedRemotely: return true;
        default: return false;
    }
}

const SyncPathIndex::Table& SyncPathIndex::table(SyncPathKind kind) const {
    auto& table = tables_[static_cast<int>(kind)];
    if (table) return *table;
    table.emplace();
    for (const auto& [id, item] : items_) {
        auto path = kind == SyncPathKind::source ? sourcePath(*item) : targetPath(*item);
        if (path) table->try_emplace(Key{static_cast<int>(item->section), std::move(*path)}, id);
    }
    return *table;
}

std::size_t SyncPathIndex::KeyHash::operator()(const Key& key) const {
    return std::hash<fundix::FilePath>{}(key.path) * 31 + static_cast<std::size_t>(key.section);
}

std::optional<FileId> SyncPathIndex::find(SyncItemSection section, const fundix::FilePath& path, SyncPathKind by) const {
    const auto& rows = table(by);
    auto it = rows.find(Key{static_cast<int>(section), path});
    if (it == rows.end()) return std::nullopt;
    return it->second;
}

namespace {

// One walk: from the row, along the path it takes (forward) or frees (backward), listing the rows
// that `keep` accepts; a row seen twice ends the walk (a cycle).
template <class Keep>
std::vector<FileId> walk(const _SyncItem& start, const Items& items, const SyncPathIndex& index, bool forward, Keep keep) {
    std::vector<FileId> out;
    std::set<FileId> visited;
    const _SyncItem* current = &start;
    while (true) {
        visited.insert(current->id());
        auto path = forward ? targetPath(*current) : sourcePath(*current);
        if (!path) break;
        auto next = index.find(current->section, *path, forward ? SyncPathKind::source : SyncPathKind::target);
        if (!next || visited.contains(*next)) break;
        auto it = items.find(*next);
        if (it == items.end()) break;
        if (keep(*it->second)) out.push_back(*next);
        current = &*it->second;
    }
    return out;
}

}  // namespace

std::vector<FileId> forwardDependencies(const _SyncItem& item, const Items& items, const SyncPathIndex& index) {
    return walk(item, items, index, true, [](const _SyncItem& n) { return n.selectionState == SyncItemSelectionState::off; });
}

std::vector<FileId> backwardDependents(const _SyncItem& item, const Items& items, const SyncPathIndex& index) {
    return walk(item, items, index, false, [](const _SyncItem& n) { return n.selectionState != SyncItemSelectionState::off; });
}

Items downloadSelection(const Items& items) {
    Items out;
    for (const auto& [id, item] : items)
        if (item->section == SyncItemSection::toDownload && item->selectionState != SyncItemSelectionState::off &&
            isDownloadableState(item->state))
            out.emplace(id, item);
    return out;
}

Items uploadSelection(const Items& items) {
    Items out;
    for (const auto& [id, item] : items)
        if (item->section == SyncItemSection::toUpload && item->selectionState != SyncItemSelectionState::off) out.emplace(id, item);
    return out;
}

ChangeCounts changeCounts(const Items& items) {
    ChangeCounts counts;
    for (const auto& [id, item] : items) {
        const auto section = item->section;
        counts.local += section == SyncItemSection::toUpload;
        counts.remote += section == SyncItemSection::toDownload || section == SyncItemSection::toResolve;
    }
    return counts;
}

ChangeCounts changeCounts(const SyncRows& rows) {
    const auto in = [&](SyncItemSection section) { return static_cast<std::int64_t>(rows.countIn(section)); };
    return {in(SyncItemSection::toUpload), in(SyncItemSection::toDownload) + in(SyncItemSection::toResolve)};
}

std::int64_t localChangeCount(const Items& items) { return changeCounts(items).local; }

std::int64_t remoteChangeCount(const Items& items) { return changeCounts(items).remote; }

}  // namespace tesselcore
