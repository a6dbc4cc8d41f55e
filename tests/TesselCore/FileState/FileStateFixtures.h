#pragma once
// Small records for the file-state tests: pointers, file records, file information, a locator with
// fixed answers and a fixed cache clock.

#include <atomic>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fundix/Box.h>
#include <fundix/LocalFilePtr.h>
#include <tesselcore/FileState/FileStateComputation.h>
#include <tesselmodel/ApplicationLocator.h>
#include <tesselmodel/BundleId.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/File.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/FilePointers.h>
#include <tesselmodel/FileStateModel.h>
#include <tesselmodel/ResolvedFileRevision.h>

namespace tessel {

// The model has no equality of its own; the exhaustive test store compares whole models with this,
// the tables that are never coded included.
inline bool sameState(const FileStateModel& a, const FileStateModel& b) {
    return std::tie(a.diffStateCache, a.conflictStateCache, a.loadingDiffs, a.fileInfoCache, a.loadingInfos, a.fileStates,
                    a.versionMismatchChecked) == std::tie(b.diffStateCache, b.conflictStateCache, b.loadingDiffs, b.fileInfoCache,
                                                          b.loadingInfos, b.fileStates, b.versionMismatchChecked);
}

}  // namespace tessel

namespace filestate_fixtures {

inline tessel::RepoFilePtr repo(std::string path, std::string revision) {
    return {fundix::FilePath(std::move(path)), fundix::SHA(std::move(revision)), std::nullopt, std::nullopt};
}
// A document on disk; the size tells states apart (it is part of the cache key).
inline fundix::LocalFilePtr disk(std::string path, std::int64_t size) {
    return {fundix::FilePath(std::move(path)), size, fundix::ModificationDate(100, 0), fundix::FileBookmark{size + 1000, 7, std::nullopt, std::nullopt}};
}
inline fundix::LocalFileRef onDisk(const fundix::LocalFilePtr& p) { return fundix::LocalFileRef::pointer(p); }
inline fundix::LocalFileRef pathOnly(std::string path) { return fundix::LocalFileRef::pathOnly(fundix::FilePath(std::move(path))); }

inline fundix::Box<tessel::_File> record(std::string id, fundix::LocalFileRef local, tessel::RepoFileRef head, tessel::RepoFileRef origin,
                                         std::optional<bool> hasRemoteModifications = std::nullopt, std::string branch = "B") {
    auto file = tessel::makeFile({.id = tessel::FileId(std::move(id)), .branchId = tessel::BranchId(std::move(branch)),
                                  .local = std::move(local), .head = std::move(head), .origin = std::move(origin)});
    file.mutate().hasRemoteModifications = hasRemoteModifications;
    file.mutate().setShouldAutoGet(false);  // no stored flag, as in a record read back from the state
    return file;
}

inline tessel::FileInfo info(std::string appVersion) {
    return tessel::FileInfo{tessel::BundleId::sketch(), 130, std::nullopt, std::move(appVersion), std::nullopt};
}

// A small two-way document diff (the file-state reducer only carries it).
inline tessel::DocumentDiff someDiff() {
    auto url = [](const char* name) { return fundix::URL::fileURL(std::string("/diffs/") + name); };
    auto side = [](const char* rev) {
        return tessel::_DocumentDiff::Info::plain(info("100"), tessel::ResolvedFileRevision::remote(repo("a.sketch", rev)));
    };
    return tessel::makeDocumentDiff(tessel::DocumentDiffArguments{
        .baseName = std::nullopt,
        .localName = std::nullopt,
        .remoteName = std::nullopt,
        .tree = tessel::Node<std::string>::make("sec_document", std::nullopt),
        .conflictsTree = std::nullopt,
        .baseTree = tessel::Node<std::string>::make("document", std::nullopt),
        .localTree = tessel::Node<std::string>::make("document", std::nullopt),
        .remoteTree = std::nullopt,
        .baseLayers = tessel::LayerMap(),
        .localLayers = tessel::LayerMap(),
        .remoteLayers = tessel::LayerMap(),
        .localDiffUrl = url("data.json"),
        .localRawDiffUrl = url("raw.json"),
        .localSummaryUrl = url("summary.json"),
        .remoteDiffUrl = std::nullopt,
        .remoteRawDiffUrl = std::nullopt,
        .remoteSummaryUrl = std::nullopt,
        .base = side("1111111aaa"),
        .local = side("2222222bbb"),
        .remote = tessel::_DocumentDiff::Info::none(),
        .mode = tessel::DiffMode::twoWay,
        .conflicts = tessel::ConflictMap(),
        .summary = tessel::Summary(),
        .changesInfo = tessel::IdListMap(),
        .conflictsInfo = tessel::IdListMap(),
        .hasLocalModifications = true,
        .hasRemoteModifications = false,
    });
}

// Answers every lookup with the versions given, and counts the lookups.
class FixedLocator final : public tessel::ApplicationLocator {
public:
    explicit FixedLocator(std::vector<std::string> versions = {}) : versions_(std::move(versions)) {}
    std::vector<tessel::InstalledApplication> applications(std::string_view) const override {
        ++asked;
        std::vector<tessel::InstalledApplication> out;
        for (const auto& v : versions_) out.push_back({"/opt/apps/Sketch", v});
        return out;
    }
    mutable std::atomic<int> asked{0};

private:
    std::vector<std::string> versions_;
};

inline constexpr double kNow = 1000.0;

inline tesselcore::FileStateEnvironment environment(std::shared_ptr<const tessel::ApplicationLocator> locator) {
    return {[] { return kNow; }, std::move(locator)};
}

}  // namespace filestate_fixtures
