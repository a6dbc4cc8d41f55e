#include "tesselcore/Sync/DownloadPlan.h"

#include <string>
#include <vector>

#include <fundix/UUID.h>

namespace tesselcore {

using tessel::FileId;
using Items = std::map<FileId, SyncItem>;

namespace {

// The action that downloads one row, by its state; none for a state "get" never takes.
std::optional<ChainedFileAction> ownAction(const _SyncItem& item) {
    switch (item.state) {
        case SyncItemState::remote: return ChainedFileAction::get();
        case SyncItemState::removedRemotely: return ChainedFileAction::remove();
        case SyncItemState::renamedRemotely: return ChainedFileAction::rename();
        case SyncItemState::loadingRemoteDiff:
        case SyncItemState::loadingRemoteDiffCancelled:
        case SyncItemState::loadingRemoteDiffFailed:
        case SyncItemState::remoteDiffLoaded:
        case SyncItemState::merge3way:
            if (item.diff) {
                std::optional<SelectionModel> selection;
                if (item.selection) selection = *item.selection;
                return ChainedFileAction::merge(*item.diff, selection);
            }
            return ChainedFileAction::get();
        default: return std::nullopt;
    }
}

using Step = DownloadStep;

DownloadFilesPostflightAction then(const FileId& id, Step step) {
    return DownloadFilesPostflightAction::action(OtherFileAction{id, std::move(step.first), std::move(step.second)});
}

// One row's step followed by `next`: a rename first takes its target, then the row's own action.
std::optional<Step> chainStep(const _SyncItem& item, DownloadFilesPostflightAction next) {
    auto own = ownAction(item);
    if (!own) return std::nullopt;
    const bool renames = item.rename && item.state != SyncItemState::remote && item.state != SyncItemState::removedRemotely;
    if (!renames) return Step{*own, std::move(next)};
    return Step{ChainedFileAction::renameTo(item.rename->to()), then(item.id(), Step{*own, std::move(next)})};
}

// A free name beside `target`: a new identifier with the target's extension.
fundix::FilePath temporaryPath(const fundix::FilePath& target) {
    std::string name = fundix::makeUUIDString();
    const std::string ext = target.pathExtension();
    if (!ext.empty()) name += "." + ext;
    auto folder = target.deletingLastComponent();
    return folder.isEmpty() ? fundix::FilePath(name) : folder.appending(name);
}

// The chains of one download.
struct Planner {
    const SyncPathIndex& index;
    Items selection;
    std::map<FileId, Step> plan;

    void planAll() {
        while (!selection.empty()) {
            auto first = selection.begin();
            FileId id = first->first;
            SyncItem item = first->second;
            selection.erase(first);
            if (auto step = planChain(item)) plan.insert_or_assign(step->first, std::move(step->second));
        }
    }

    // The chain that starts at `head`, under the id of the row whose step comes first: the head's,
    // or its first follower's when "get" cannot take the head.
    std::optional<std::pair<FileId, Step>> planChain(const SyncItem& head) {
        // The walk: each row is followed by the row taking the path it frees.
        std::vector<SyncItem> walk{head};
        std::optional<std::pair<FileId, Step>> tail;
        bool cycle = false;
        while (true) {
            auto source = sourcePath(*walk.back());
            if (!source) break;
            auto taker = index.find(SyncItemSection::toDownload, *source, SyncPathKind::target);
            if (!taker) break;
            if (*taker == head->id() && walk.size() > 1) {
                cycle = true;
                break;
            }
            if (auto planned = plan.find(*taker); planned != plan.end()) {
                tail = std::pair{planned->first, std::move(planned->second)};
                plan.erase(planned);
                break;
            }
            auto selected = selection.find(*taker);
            if (selected == selection.end()) break;
            walk.push_back(selected->second);
            selection.erase(selected);
        }
        DownloadFilesPostflightAction next;
        if (tail) next = then(tail->first, std::move(tail->second));
        const std::size_t last = walk.size() - 1;
        if (cycle) {
            // The head moves aside first, takes its target after the rest of the cycle.
            auto final = chainStep(*head, DownloadFilesPostflightAction::none());
            if (final) next = then(head->id(), std::move(*final));
            for (std::size_t i = last; i >= 1; --i)
                if (auto step = chainStep(*walk[i], std::move(next)); step) next = then(walk[i]->id(), std::move(*step));
            return std::pair{head->id(), Step{ChainedFileAction::renameTo(temporaryPath(head->rename->to())), std::move(next)}};
        }
        for (std::size_t i = last; i >= 1; --i)
            if (auto step = chainStep(*walk[i], next)) next = then(walk[i]->id(), std::move(*step));
        if (auto step = chainStep(*head, next)) return std::pair{head->id(), std::move(*step)};
        // A row "get" cannot take: its followers still run, each step on its own row's document.
        if (auto* other = next.other()) return std::pair{other->fileId, Step{other->action, other->postflight}};
        return std::nullopt;
    }
};

}  // namespace

std::set<FileId> downloadDependencies(const Items& selection, const Items& items, const SyncPathIndex& index) {
    std::set<FileId> out;
    for (const auto& [id, item] : selection)
        for (const auto& dep : forwardDependencies(*item, items, index)) out.insert(dep);
    return out;
}

std::map<FileId, DownloadStep> planDownload(Items selection, const SyncPathIndex& index) {
    Planner planner{index, std::move(selection), {}};
    planner.planAll();
    return std::move(planner.plan);
}

}  // namespace tesselcore
