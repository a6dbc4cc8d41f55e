/*
 * Builds ready-made diffs, tool failures and rows from literals, so a test can get one without
 * running a diff or merge. Each function keeps no state between calls and fixes everything except
 * the few arguments a test varies. They are inline because several test sources may include this
 * header.
 */
#pragma once
// Values the sync row and sync action tests share: diffs with and without visual changes or a
// format migration, a failed tool run, and rows.

#include <fundix/LocalFilePtr.h>
#include <fundix/URL.h>
#include <tesselcore/Sync/ProjectSyncModel.h>
#include <tesselcore/Sync/SyncItem.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/SketchMergeError.h>

#include "../support/SameRecords.h"

namespace sync_fixtures {

// A diff with one changed layer on the local side (visual changes), or none at all.
inline fundix::Box<tessel::_DocumentDiff> diff(bool visualChanges, bool migrated = false) {
    // Only names a location; nothing here writes a file to it.
    auto url = [](const char* name) { return fundix::URL::fileURL(std::string("/tmp/diff/") + name); };
    tessel::LayerMap local;
    // The same flag also sets hasLocalModifications below, so the two agree: true gives one layer
    // and a set flag, false an empty map and a cleared one. The map key repeats the layer's own
    // id.
    if (visualChanges) local.emplace("L1", tessel::Layer{"L1", std::nullopt, std::nullopt, fundix::Json::object()});
    tessel::_DocumentDiff::Info base;
    // A migration, here from 52.1 to 99.0, is recorded on the base side only; local and remote are
    // none either way. Without one, base stays default constructed.
    if (migrated) {
        tessel::FileInfo from;
        from.appVersion = "52.1";
        tessel::FileInfo to;
        to.appVersion = "99.0";
        base = tessel::_DocumentDiff::Info::migrated(from, to, tessel::ResolvedFileRevision::local(fundix::LocalFilePtr{fundix::FilePath("a.sketch")}));
    }
    // Designated initializers have to follow the order in which the struct declares its fields, so
    // a new field must be inserted at its declared place. The diff is two-way, which is why the
    // remote tree and URLs are empty.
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
        .localLayers = std::move(local),
        .remoteLayers = tessel::LayerMap(),
        .localDiffUrl = url("data.json"),
        .localRawDiffUrl = url("raw.json"),
        .localSummaryUrl = url("summary.json"),
        .remoteDiffUrl = std::nullopt,
        .remoteRawDiffUrl = std::nullopt,
        .remoteSummaryUrl = std::nullopt,
        .base = std::move(base),
        .local = tessel::_DocumentDiff::Info::none(),
        .remote = tessel::_DocumentDiff::Info::none(),
        .mode = tessel::DiffMode::twoWay,
        .conflicts = tessel::ConflictMap(),
        .summary = tessel::Summary(),
        .changesInfo = tessel::IdListMap(),
        .conflictsInfo = tessel::IdListMap(),
        .hasLocalModifications = visualChanges,
        .hasRemoteModifications = false,
    });
}

inline tessel::SketchMergeError toolFailure(std::string message = "failed") {
    return tessel::SketchMergeError("merge", std::vector<std::string>{"-a"}, 3, std::move(message), fundix::URL::fileURL("/tmp/report"),
                                    {"a.sketch"});
}

// The row is selected and in the processing section whatever state is passed, so a test that
// depends on another section or selection has to set it itself. Without a path the row is known by
// its id alone.
inline tesselcore::SyncItem row(const char* id, tesselcore::SyncItemState state, std::optional<fundix::FilePath> path = std::nullopt) {
    return tesselcore::makeSyncItem(tessel::FileId(id), std::move(path), state, tesselcore::SyncItemSection::processing, std::nullopt,
                                    tesselcore::SyncItemSelectionState::on, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace sync_fixtures
