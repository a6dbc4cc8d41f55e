#pragma once
// Small document diffs for the diff model tests.

#include "tesselmodel/DocumentDiff.h"

namespace difftest {

using namespace tessel;

inline fundix::URL url(const std::string& name) { return fundix::URL::fileURL("/diffs/" + name); }

inline Layer layer(std::string id, bool modified) {
    Layer l;
    l.id = std::move(id);
    if (modified) l.changes = std::vector<fundix::Json>{"frame"};
    return l;
}

inline FileInfo info(std::int64_t version, std::string appVersion = "95") {
    return FileInfo{BundleId{"app"}, version, std::nullopt, std::move(appVersion), std::nullopt};
}

inline ResolvedFileRevision revision(const char* sha) {
    return ResolvedFileRevision::remote(RepoFilePtr{fundix::FilePath("a.sketch"), fundix::SHA(sha), std::nullopt, std::nullopt});
}

inline DocumentDiffArguments twoWayArguments() {
    return DocumentDiffArguments{
        .baseName = "Base",
        .localName = "Local",
        .remoteName = std::nullopt,
        .tree = Node<std::string>::make("sec_document", std::nullopt),
        .conflictsTree = std::nullopt,
        .baseTree = Node<std::string>::make("document", std::nullopt),
        .localTree = Node<std::string>::make("document", std::nullopt),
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
        .base = _DocumentDiff::Info::plain(info(130), revision("b")),
        .local = _DocumentDiff::Info::plain(info(131), revision("l")),
        .remote = tessel::_DocumentDiff::Info::none(),
        .mode = DiffMode::twoWay,
        .conflicts = tessel::ConflictMap(),
        .summary = tessel::Summary(),
        .changesInfo = tessel::IdListMap(),
        .conflictsInfo = tessel::IdListMap(),
        .hasLocalModifications = true,
        .hasRemoteModifications = false,
    };
}

inline DocumentDiffArguments threeWayArguments() {
    auto a = twoWayArguments();
    a.remoteName = "Remote";
    a.remoteTree = Node<std::string>::make("document", std::nullopt);
    a.conflictsTree = Node<std::string>::make("sec_document", std::nullopt);
    a.remoteDiffUrl = url("remote/data.json");
    a.remoteRawDiffUrl = url("remote/raw.json");
    a.remoteSummaryUrl = url("remote/summary.json");
    a.remote = _DocumentDiff::Info::plain(info(129), revision("r"));
    a.mode = DiffMode::threeWay;
    return a;
}

}  // namespace difftest
