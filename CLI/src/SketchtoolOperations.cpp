#include "cli/SketchtoolOperations.h"

#include <algorithm>
#include <filesystem>

#include <fundix/Coding.h>
#include <fundix/Condition.h>

#include "cli/SketchtoolsCache.h"

namespace cli {

namespace fs = std::filesystem;
using tessel::BundleId;
using tessel::FileInfo;

SkToolMetadataOperation::SkToolMetadataOperation(const fundix::URL& sketchtoolURL, const std::string& sketchtoolLibPath,
                                                 double timeoutSeconds, std::shared_ptr<fundix::Clock> clock)
    : RunTaskOperationBase<FileInfo>(
          sketchtoolURL.path(), {"version"}, Environment{{libraryInjectionVariable(), sketchtoolLibPath}},
          {{"sketchtool", sketchtoolURL}}, {"sketchtool"}, std::nullopt, std::nullopt,
          // A hanging probe is stopped; the runner kills it if it ignores the request.
          std::make_shared<fundix::TimeoutObserver>(
              std::chrono::duration_cast<fundix::Duration>(std::chrono::duration<double>(timeoutSeconds)),
              [](fundix::TimeoutObserver&, fundix::ResultOperationBase& operation) {
                  if (auto* probe = dynamic_cast<SkToolMetadataOperation*>(&operation); probe && probe->isRunning())
                      probe->terminate();
              },
              std::move(clock))) {
    descr = "SkToolMetadataOperation";
}

FileInfo SkToolMetadataOperation::processOutput(Bytes output) { return fundix::decodeFromString<FileInfo>(output); }

namespace {
std::shared_ptr<const tessel::ApplicationLocator> orDefault(std::shared_ptr<const tessel::ApplicationLocator> locator) {
    return locator ? std::move(locator) : tessel::defaultApplicationLocator();
}
}  // namespace

GetSketchtoolsOperation::GetSketchtoolsOperation(std::set<BundleId> bundleIds, std::string sketchtoolLibPath,
                                                 std::shared_ptr<const tessel::ApplicationLocator> locator)
    : GroupOperation({}, nullptr, "group", -1), bundleIds(std::move(bundleIds)),
      sketchtoolLibPath(std::move(sketchtoolLibPath)), locator(orDefault(std::move(locator))) {}

std::vector<fundix::ConditionPtr> GetSketchtoolsOperation::conditions() const {
    // Discoveries of one set of applications never run at once; the key is stable within the process.
    std::vector<std::size_t> hashes;
    for (const auto& id : bundleIds) hashes.push_back(std::hash<BundleId>{}(id));
    std::sort(hashes.begin(), hashes.end());
    std::size_t combined = hashes.size();
    for (auto h : hashes) combined ^= h + 0x9e3779b97f4a7c15ULL + (combined << 6) + (combined >> 2);
    return {fundix::Condition::singleton(fundix::UniqueIdentifier("GetSketchtoolsOperation:" + std::to_string(combined)))};
}

void GetSketchtoolsOperation::execute() {
    auto& cache = SketchtoolsCache::shared();
    std::vector<SketchLink> links;
    for (const auto& id : bundleIds)
        for (const auto& app : locator->applications(id.rawValue))
            if (auto link = sketchLink(fundix::URL::fileURL(app.bundle.string(), true)))
                if (std::find(links.begin(), links.end(), *link) == links.end()) links.push_back(*link);
    for (auto& link : cache.allLinkSet())
        if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(std::move(link));

    for (const auto& link : links) {
        if (cache.isValid(link)) continue;
        std::error_code ec;
        if (!fs::is_directory(link.sketchURL.path(), ec)) continue;
        auto probe = std::make_shared<SkToolMetadataOperation>(link.sketchtoolURL(), sketchtoolLibPath, probeTimeoutSeconds);
        probe->logger = logger;
        probe->success([link](const FileInfo& info) { SketchtoolsCache::shared().store(info, link); });
        add(probe);
    }
}

SketchtoolInfos GetSketchtoolsOperation::groupFinished() { return SketchtoolsCache::shared().infos(); }

GetSketchtoolWithFormatVersionOperation::GetSketchtoolWithFormatVersionOperation(
    std::set<BundleId> bundleIds, FileInfo appInfo, FileInfo fileInfo, std::string sketchtoolLibPath,
    std::shared_ptr<const tessel::ApplicationLocator> locator)
    : GroupOperation({}, nullptr, "group", -1), bundleIds(std::move(bundleIds)), appInfo(std::move(appInfo)),
      fileInfo(std::move(fileInfo)), sketchtoolLibPath(std::move(sketchtoolLibPath)), locator(orDefault(std::move(locator))) {}

void GetSketchtoolWithFormatVersionOperation::execute() {
    auto& cache = SketchtoolsCache::shared();
    auto candidates = cache.validLinks(cache.links(appInfo));
    if (!candidates.empty()) {
        // Known sketchtools answer at once; nothing is probed.
        try {
            chosen_ = chooseSketchtool(candidates);
        } catch (...) {
            chosen_ = fundix::Error::current();
        }
        return;
    }
    auto discovery = std::make_shared<GetSketchtoolsOperation>(bundleIds, sketchtoolLibPath, locator);
    discovery->logger = logger;
    add(discovery);
}

ChosenSketchtool GetSketchtoolWithFormatVersionOperation::groupFinished() {
    if (chosen_) {
        if (auto* error = std::get_if<fundix::Error>(&*chosen_)) error->raise();
        return std::get<ChosenSketchtool>(*chosen_);
    }
    return chooseSketchtool(SketchtoolsCache::shared().allLinks());
}

ChosenSketchtool GetSketchtoolWithFormatVersionOperation::chooseSketchtool(const std::vector<SketchLink>& candidates) const {
    const auto& target = appInfo;
    std::optional<ChosenSketchtool> exact, compatible, newer;
    for (const auto& link : candidates) {
        auto info = SketchtoolsCache::shared().info(link.key());
        if (!info) continue;
        if (info->comparableVersion() < target.comparableVersion()) continue;
        if (info->version == target.version && (!exact || info->appVersion == target.appVersion)) exact = {link, *info};
        if (info->comparableVersion() == target.comparableVersion()) {
            if (!compatible) {
                compatible = {link, *info};
            } else {
                auto kept = compatible->second.version;
                if ((kept < info->version && info->version < target.version) ||
                    (target.version < info->version && info->version < kept))
                    compatible = {link, *info};
            }
        } else if (!newer || info->version < newer->second.version) {
            newer = {link, *info};
        }
    }
    if (exact) return *exact;
    if (compatible) return *compatible;
    if (newer) return *newer;
    throw SketchToolNotFound(fileInfo, appInfo);
}

}  // namespace cli
