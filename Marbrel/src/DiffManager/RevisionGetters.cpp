/*
 * Supplies the files and infos of the two or three revisions in a diff, brought to a common format
 * where they differ. Each side's real info is read first; once all are known, a target version is
 * chosen and each side is marked plain or migrated. The file chain follows that mark and converts
 * the document if needed. Operations are kept in memo slots, so the URL and info getters build on
 * the same work.
 */
#include "marbrel/DiffManager/RevisionGetters.h"

#include <algorithm>
#include <set>

#include <cli/SketchtoolOperations.h>
#include <fundix/GroupOperation.h>
#include <tesselmodel/BundleId.h>

#include "marbrel/DiffManager/DiffManager.h"

namespace marbrel {

using fundix::ResultOperation;
using fundix::ResultOperationPtr;
using tessel::FileInfo;
using tessel::_DocumentDiff;

namespace {
// A side without a build number ranks as -1, below any side with a build of 0 or more.
std::int64_t buildOrLowest(const FileInfo& info) { return info.build.value_or(-1); }
}  // namespace

// A side is migrated when its version or its build is below the target's. At version 136, build 10
// against a target of build 12 gives migrated, while build 12 against build 12 gives plain.
_DocumentDiff::Info sideInfo(const FileInfo& mine, const FileInfo& target, const tessel::ResolvedFileRevision& revision) {
    if (mine.version < target.version || buildOrLowest(mine) < buildOrLowest(target))
        return _DocumentDiff::Info::migrated(mine, target, revision);
    return _DocumentDiff::Info::plain(mine, revision);
}

// The list must not be empty, since its first element is the starting point. The reference points
// into the list and is valid only as long as the list is.
const FileInfo& topInfo(const std::vector<FileInfo>& infos) {
    // The first side of the highest version: a strict comparison keeps the earlier side on a tie.
    const FileInfo* top = &infos.front();
    for (const auto& info : infos)
        if (info.version > top->version) top = &info;
    return *top;
}

// Compares versions only: 136, 136, 134 gives false, while two sides at 136 with different builds
// give true.
bool sharesOneVersion(const std::vector<FileInfo>& infos) {
    const auto version = topInfo(infos).version;
    return std::none_of(infos.begin(), infos.end(), [&](const FileInfo& i) { return i.version < version; });
}

// Picks the highest build among the sides of the highest version. For 136 build 10, 134 build 90
// and 136 build 12 the result is 136 build 12: the 134 side is skipped despite its build. On a tie
// the earlier side stays.
FileInfo sameVersionTarget(const std::vector<FileInfo>& infos) {
    const FileInfo* best = &topInfo(infos);
    for (const auto& info : infos)
        if (info.version == best->version && buildOrLowest(info) > buildOrLowest(*best)) best = &info;
    return *best;
}

namespace detail {

GettersImp::GettersImp(std::shared_ptr<DiffManager> diffManager, tessel::GitProjectInfo project,
                       tessel::ResolvedFileRevision base)
    : diffManager_(std::move(diffManager)), project_(std::move(project)), base_(std::move(base)) {}

URLOperation GettersImp::url(MemoSlot<fundix::URL>& slot, const InfoOperation& info) {
    return slot.value([&]() -> URLOperation {
        // The chained step can run after this call has returned, so it gets its own copies instead
        // of references or `this`.
        auto manager = diffManager_;
        auto project = project_;
        // The operation that made the file holds its working folder: kept with this chain, and so
        // with the getters, for as long as a reader of the file may ask them for it.
        auto held = std::make_shared<fundix::Atomic<std::vector<URLOperation>>>();
        return info->chain(
            [manager, project, held](const _DocumentDiff::Info& side) -> URLOperation {
                const auto revision = *side.revision();
                auto file = manager->get(revision, project);
                held->mutating([&](std::vector<URLOperation>& ops) { ops.push_back(file); });
                // A plain side is served as fetched. A migrated one is converted from its own info
                // to the target, and the fetched file is the input of that conversion, so both
                // operations are held.
                if (side.name() == _DocumentDiff::Info::Name::migrated) {
                    auto migrated = manager->migratedFile(file, revision, *side.from(), *side.to());
                    held->mutating([&](std::vector<URLOperation>& ops) { ops.push_back(migrated); });
                    return migrated;
                }
                return file;
            },
            "chain<URL>");
    });
}

// Info as read from the revision itself, before any target is chosen. It goes through the slot
// because info() needs it both for its own side and as one of all the sides.
ResultOperationPtr<FileInfo> GettersImp::realInfo(MemoSlot<FileInfo>& slot, const tessel::ResolvedFileRevision& revision) {
    return slot.value([&] { return diffManager_->info(revision, project_); });
}

InfoOperation GettersImp::info(MemoSlot<_DocumentDiff::Info>& slot, const tessel::ResolvedFileRevision& revision,
                               const ResultOperationPtr<FileInfo>& realInfo) {
    // One side's result depends on every side, because the target is chosen among them all; hence
    // the wait for the whole group before the step below.
    return slot.value([&]() -> InfoOperation {
        auto all = allRealInfos();
        auto manager = diffManager_;
        std::string libPath = manager->context->sketchtoolLibPath();
        std::vector<fundix::OperationPtr> waits(all.begin(), all.end());
        auto group = fundix::GroupVoidOperation::make(std::move(waits), nullptr, "group", -1);
        ResultOperationPtr<fundix::Unit> allInfos = group;
        return allInfos->chain(
            [all, realInfo, revision, manager, libPath]() -> InfoOperation {
                std::vector<FileInfo> infos;
                for (const auto& op : all) infos.push_back(op->getResult());
                const FileInfo mine = realInfo->getResult();
                // With one shared version the target is one of the sides and no tool has to be
                // looked up. A side may still be migrated for its build: with builds 10 and 12 the
                // first goes to 12.
                if (sharesOneVersion(infos))
                    return ResultOperation<_DocumentDiff::Info>::value(sideInfo(mine, sameVersionTarget(infos), revision));
                // With mixed versions a tool must be found that handles the top one. The
                // candidates are Sketch's own bundle and the app of each side; the set drops
                // duplicates.
                std::set<tessel::BundleId> bundles{tessel::BundleId::sketch()};
                for (const auto& info : infos) bundles.insert(info.app);
                ResultOperationPtr<cli::ChosenSketchtool> lookup = std::make_shared<cli::GetSketchtoolWithFormatVersionOperation>(
                    std::move(bundles), topInfo(infos), mine, libPath, manager->locator());
                return lookup->thenConvert([mine, revision](const cli::ChosenSketchtool& chosen) {
                    // The target here is the info that came with the chosen tool, not the top
                    // side's, so a side of the highest version can be migrated as well if the
                    // tool's build or version is higher.
                    return sideInfo(mine, chosen.second, revision);
                });
            },
            "chain<Info>");
    });
}

TwoWayGettersImp::TwoWayGettersImp(std::shared_ptr<DiffManager> diffManager, tessel::GitProjectInfo project,
                                   tessel::ResolvedFileRevision base, tessel::ResolvedFileRevision edited)
    : GettersImp(std::move(diffManager), std::move(project), std::move(base)), edited_(std::move(edited)) {}

ThreeWayGettersImp::ThreeWayGettersImp(std::shared_ptr<DiffManager> diffManager, tessel::GitProjectInfo project,
                                       tessel::ResolvedFileRevision base, tessel::ResolvedFileRevision local,
                                       tessel::ResolvedFileRevision remote)
    : GettersImp(std::move(diffManager), std::move(project), std::move(base)), local_(std::move(local)),
      remote_(std::move(remote)) {}

namespace {
// A two-way view of one side of a three-way request: base as it is, the side as the edited one.
class SideView final : public TwoWayGetters {
public:
    // The view owns a share of the three-way getters, keeping them alive, and forwards each call
    // to them. It stores no results, so a local and a remote view use the same base operations.
    SideView(std::shared_ptr<ThreeWayGettersImp> wrapped, bool remote) : wrapped_(std::move(wrapped)), remote_(remote) {}
    tessel::ResolvedFileRevision base() const override { return wrapped_->base(); }
    URLOperation baseURL() override { return wrapped_->baseURL(); }
    InfoOperation baseInfo() override { return wrapped_->baseInfo(); }
    tessel::ResolvedFileRevision edited() const override { return remote_ ? wrapped_->remote() : wrapped_->local(); }
    URLOperation editedURL() override { return remote_ ? wrapped_->remoteURL() : wrapped_->localURL(); }
    InfoOperation editedInfo() override { return remote_ ? wrapped_->remoteInfo() : wrapped_->localInfo(); }

private:
    std::shared_ptr<ThreeWayGettersImp> wrapped_;
    bool remote_;
};
}  // namespace

std::shared_ptr<TwoWayGetters> ThreeWayGettersImp::localGet() {
    // shared_from_this requires these getters to be owned by a shared_ptr. Each call makes a new
    // view, which is cheap because the work stays in the shared object.
    return std::make_shared<SideView>(shared_from_this(), false);
}

std::shared_ptr<TwoWayGetters> ThreeWayGettersImp::remoteGet() {
    return std::make_shared<SideView>(shared_from_this(), true);
}

}  // namespace detail

}  // namespace marbrel
