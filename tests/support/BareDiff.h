#pragma once
// A document diff with no trees, sides, changes or conflicts whose three files are the given ones:
// for code that handles a diff's files or keeps the diff without reading what it holds.

#include <tesselmodel/DocumentDiff.h>

namespace testsupport {

inline tessel::DocumentDiff bareDiff(const fundix::URL& data, const fundix::URL& raw, const fundix::URL& summary,
                                     tessel::DiffMode mode = tessel::DiffMode::twoWay) {
    return tessel::makeDocumentDiff(tessel::DocumentDiffArguments{
        .baseName = std::nullopt,
        .localName = std::nullopt,
        .remoteName = std::nullopt,
        .tree = nullptr,
        .conflictsTree = std::nullopt,
        .baseTree = nullptr,
        .localTree = nullptr,
        .remoteTree = std::nullopt,
        .baseLayers = tessel::LayerMap(),
        .localLayers = tessel::LayerMap(),
        .remoteLayers = tessel::LayerMap(),
        .localDiffUrl = data,
        .localRawDiffUrl = raw,
        .localSummaryUrl = summary,
        .remoteDiffUrl = std::nullopt,
        .remoteRawDiffUrl = std::nullopt,
        .remoteSummaryUrl = std::nullopt,
        .base = tessel::_DocumentDiff::Info::none(),
        .local = tessel::_DocumentDiff::Info::none(),
        .remote = tessel::_DocumentDiff::Info::none(),
        .mode = mode,
        .conflicts = tessel::ConflictMap(),
        .summary = tessel::Summary(),
        .changesInfo = tessel::IdListMap(),
        .conflictsInfo = tessel::IdListMap(),
        .hasLocalModifications = false,
        .hasRemoteModifications = false});
}

}  // namespace testsupport
