#pragma once
// The comparison of one design document between a base version and one other version (two-way) or the
// user's local and the remote version (three-way): names and files of the sides, the tool's output
// files, the layers and trees of each side, the open conflicts and the summary of changed items.
// Always held in a copy-on-write `fundix::Box`, made by `makeDocumentDiff`. It has no equality: two
// diffs are compared with `matches`, and boxes of a diff are equal when they share it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Box.h>
#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Required.h>
#include <fundix/URL.h>

#include "tesselmodel/CheckmarkState.h"
#include "tesselmodel/FileInfo.h"
#include "tesselmodel/Layer.h"
#include "tesselmodel/Node.h"
#include "tesselmodel/PendingRecords.h"
#include "tesselmodel/Summary.h"

namespace tessel {

// The format descriptions of a document before and after a migration of its file format.
struct FileFormatMigrationInDiff {
    // The two sides, and the three format fields each side carries (under the design tool's names).
    enum class RootCodingKeys { from, to };
    friend constexpr auto caseTexts(RootCodingKeys) { return fundix::texts("from", "to"); }
    enum class FormatCodingKeys { appVersion, appBuild, formatVersion };
    friend constexpr auto caseTexts(FormatCodingKeys) {
        return fundix::texts("sketchVersion", "sketchBuild", "formatVersion");
    }

    FileInfo from;
    FileInfo to;

    // "<from app version> → <to app version>".
    std::string description() const;
};

// {"from": {…}, "to": {…}}, each {"sketchVersion", "sketchBuild"?, "formatVersion"}. Only those three
// fields travel: a side reads back with the release design application as its app and no
// compatibility version.
void encodeJson(fundix::Encoder& e, const FileFormatMigrationInDiff& migration);
FileFormatMigrationInDiff decodeJson(const fundix::Decoder& d, fundix::Tag<FileFormatMigrationInDiff>);

using LayerMap = std::map<std::string, Layer>;
using IdListMap = std::map<std::string, std::vector<std::string>>;

struct _DocumentDiff {
    // The file behind one side: none, a file with its format description, or a migrated file.
    class Info {
    public:
        enum class Name { none, info, migrated };
        friend constexpr auto caseTexts(Name) { return fundix::texts("none", "info", "migrated"); }
        // The revision is coded under "rev".
        enum class CodingKeys { name, info, revision, from, to };
        friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("name", "info", "rev", "from", "to"); }

        Info() = default;  // none
        static Info none() { return {}; }
        static Info plain(FileInfo info, ResolvedFileRevision revision);
        static Info migrated(FileInfo from, FileInfo to, ResolvedFileRevision revision);

        Name name() const { return name_; }
        // The compared format: the plain description, or `to` of a migration.
        std::optional<FileInfo> info() const;
        std::optional<ResolvedFileRevision> revision() const { return revision_; }
        // `from` and `to` of a migration.
        const std::optional<FileInfo>& from() const { return from_; }
        const std::optional<FileInfo>& to() const { return to_; }

        // Same case, equal format descriptions, then matching revisions.
        bool matches(const Info& other) const;

    private:
        Name name_ = Name::none;
        std::optional<FileInfo> from_;  // the plain description is kept in `to_`
        std::optional<FileInfo> to_;
        std::optional<ResolvedFileRevision> revision_;
    };

    bool hasLocalModifications = false;
    bool hasRemoteModifications = false;
    std::optional<std::string> baseName;
    std::optional<std::string> localName;
    std::optional<std::string> remoteName;
    Info base;
    Info local;
    Info remote;
    fundix::URL localDiffUrl;
    std::optional<fundix::URL> remoteDiffUrl;
    fundix::URL localRawDiffUrl;
    std::optional<fundix::URL> remoteRawDiffUrl;
    fundix::URL localSummaryUrl;
    std::optional<fundix::URL> remoteSummaryUrl;
    ConflictMap conflicts;
    std::vector<std::string> conflictsArray;
    DiffMode mode = DiffMode::twoWay;
    LayerMap baseLayers;
    LayerMap localLayers;
    LayerMap remoteLayers;
    StringNode tree;
    std::optional<StringNode> conflictsTree;
    StringNode baseTree;
    StringNode localTree;
    std::optional<StringNode> remoteTree;
    Summary summary;
    IdListMap changesInfo;
    IdListMap conflictsInfo;
    // What keeps the files named above where they are (a disk cache's holds on them) for as long as
    // this diff, or any copy of it, lives: a cache trims no file a diff in memory reads. Not part of
    // the diff's value: never coded, and no diff tells it.
    std::shared_ptr<const void> filesKept;

    // Ids of the layers of both compared sides that were themselves modified, each once.
    std::vector<std::string> changes() const;
    // Three-way: an open conflict first, then which layer maps have entries. Two-way: by the
    // modification flags alone.
    ThreeWayFileDiffState diffState() const;
    // Whether both describe the same comparison: mode, sides and output files.
    bool matches(const _DocumentDiff& other) const;

    bool isEmpty() const { return !hasLocalModifications && !hasRemoteModifications; }
    bool visualChangesIsEmpty() const { return localLayers.empty() && remoteLayers.empty(); }
    // The base side's migration, if it was migrated.
    std::optional<FileFormatMigrationInDiff> fileFormatMigration() const;
    bool hasOnlyFileFormatChanges() const { return visualChangesIsEmpty() && fileFormatMigration(); }
};

using DocumentDiff = fundix::Box<_DocumentDiff>;

// The arguments of a new diff, in the order callers give them; `conflictsArray` is derived. None has
// a default: a call that leaves out any does not compile. An optional argument is named too, as
// `std::nullopt` where the side or file does not exist.
struct DocumentDiffArguments {
    fundix::Required<std::optional<std::string>> baseName;
    fundix::Required<std::optional<std::string>> localName;
    fundix::Required<std::optional<std::string>> remoteName;
    fundix::Required<StringNode> tree;
    fundix::Required<std::optional<StringNode>> conflictsTree;
    fundix::Required<StringNode> baseTree;
    fundix::Required<StringNode> localTree;
    fundix::Required<std::optional<StringNode>> remoteTree;
    fundix::Required<LayerMap> baseLayers;
    fundix::Required<LayerMap> localLayers;
    fundix::Required<LayerMap> remoteLayers;
    fundix::Required<fundix::URL> localDiffUrl;
    fundix::Required<fundix::URL> localRawDiffUrl;
    fundix::Required<fundix::URL> localSummaryUrl;
    fundix::Required<std::optional<fundix::URL>> remoteDiffUrl;
    fundix::Required<std::optional<fundix::URL>> remoteRawDiffUrl;
    fundix::Required<std::optional<fundix::URL>> remoteSummaryUrl;
    fundix::Required<_DocumentDiff::Info> base;
    fundix::Required<_DocumentDiff::Info> local;
    fundix::Required<_DocumentDiff::Info> remote;
    fundix::Required<DiffMode> mode;
    fundix::Required<ConflictMap> conflicts;
    fundix::Required<Summary> summary;
    fundix::Required<IdListMap> changesInfo;
    fundix::Required<IdListMap> conflictsInfo;
    fundix::Required<bool> hasLocalModifications;
    fundix::Required<bool> hasRemoteModifications;
};

DocumentDiff makeDocumentDiff(DocumentDiffArguments arguments);

// {"name": "none" | "info" | "migrated", …}; the revision is under "rev".
void encodeJson(fundix::Encoder& e, const _DocumentDiff::Info& info);
_DocumentDiff::Info decodeJson(const fundix::Decoder& d, fundix::Tag<_DocumentDiff::Info>);

// The 28 keys in field order; absent optionals are left out and read back as absent (missing or
// null). Nothing is reconciled on reading, `conflictsArray` included.
void encodeJson(fundix::Encoder& e, const _DocumentDiff& diff);
_DocumentDiff decodeJson(const fundix::Decoder& d, fundix::Tag<_DocumentDiff>);

}  // namespace tessel
