/*
 * Builds, compares and serialises the result of a two-way or three-way document diff. Each side
 * carries an Info, a tagged value whose name decides which of from, to and revision are filled,
 * and the JSON code writes and reads just the keys that belong to that name. makeDocumentDiff
 * assembles the record and derives the conflict id list, while changes and diffState are worked
 * out from the layers and conflicts on request. The record is an aggregate filled by position, so
 * its field order binds both the builder and the decoder.
 */
#include "tesselmodel/DocumentDiff.h"

#include <set>

#include "CodingSupport.h"

namespace tessel {

using Info = _DocumentDiff::Info;

// The escape is a right arrow, so versions "1.0" and "2.0" read as "1.0 → 2.0".
std::string FileFormatMigrationInDiff::description() const { return from.appVersion + " \u2192 " + to.appVersion; }

namespace {

using InfoKey = Info::CodingKeys;
using MigrationKey = FileFormatMigrationInDiff::RootCodingKeys;
using FormatKey = FileFormatMigrationInDiff::FormatCodingKeys;
using fundix::stringValue;

// Takes the encoder by value so that the result of nested can be passed straight in.
void encodeFormat(fundix::Encoder e, const FileInfo& info) {
    e.encode(stringValue(FormatKey::appVersion), info.appVersion);
    e.encodeIfPresent(stringValue(FormatKey::appBuild), info.build);
    e.encode(stringValue(FormatKey::formatVersion), info.version);
}

FileInfo decodeFormat(const fundix::Decoder& d) {
    FileInfo info;
    // The app is not among the keys encodeFormat writes, so it is filled with a fixed id here.
    info.app = BundleId::sketch();
    info.version = d.decode<std::int64_t>(stringValue(FormatKey::formatVersion));
    info.appVersion = d.decode<std::string>(stringValue(FormatKey::appVersion));
    info.build = d.decodeIfPresent<std::int64_t>(stringValue(FormatKey::appBuild));
    return info;
}

// Two absent URLs are equal; an absent one never equals a present one.
bool sameOptionalURL(const std::optional<fundix::URL>& a, const std::optional<fundix::URL>& b) { return a == b; }

}  // namespace

void encodeJson(fundix::Encoder& e, const FileFormatMigrationInDiff& m) {
    encodeFormat(e.nested(stringValue(MigrationKey::from)), m.from);
    encodeFormat(e.nested(stringValue(MigrationKey::to)), m.to);
}

// Two separate statements fix the reading order, so if both parts are malformed the error comes
// from "from".
FileFormatMigrationInDiff decodeJson(const fundix::Decoder& d, fundix::Tag<FileFormatMigrationInDiff>) {
    auto from = decodeFormat(d.nested(stringValue(MigrationKey::from)));
    auto to = decodeFormat(d.nested(stringValue(MigrationKey::to)));
    return {std::move(from), std::move(to)};
}

// The file info goes into to_, the same slot migrated uses for its target, which lets info() serve
// both cases without looking at the name.
Info Info::plain(FileInfo info, ResolvedFileRevision revision) {
    Info i;
    i.name_ = Name::info;
    i.to_ = std::move(info);
    i.revision_ = std::move(revision);
    return i;
}

// Fills all three slots; encodeJson and fileFormatMigration dereference from_ for this name
// without testing it.
Info Info::migrated(FileInfo from, FileInfo to, ResolvedFileRevision revision) {
    Info i;
    i.name_ = Name::migrated;
    i.from_ = std::move(from);
    i.to_ = std::move(to);
    i.revision_ = std::move(revision);
    return i;
}

// For a migrated side this is the info after the migration, not the one before.
std::optional<FileInfo> Info::info() const { return to_; }

// The order of the tests matters: names are compared first, so past the none test both sides have
// the same name and, when built by plain or migrated, a revision to dereference.
bool Info::matches(const Info& other) const {
    if (name_ != other.name_) return false;
    if (name_ == Name::none) return true;
    if (from_ != other.from_ || to_ != other.to_) return false;
    return revision_->matches(*other.revision_);
}

// The name is written for each case and tells the decoder which keys to expect; none has no
// further keys. The dereferences rely on plain and migrated having filled the slots their name
// promises.
void encodeJson(fundix::Encoder& e, const Info& info) {
    e.encode(stringValue(InfoKey::name), stringValue(info.name()));
    switch (info.name()) {
        case Info::Name::none:
            break;
        case Info::Name::info:
            e.encode(stringValue(InfoKey::info), *info.to());
            e.encode(stringValue(InfoKey::revision), *info.revision());
            break;
        case Info::Name::migrated:
            e.encode(stringValue(InfoKey::from), *info.from());
            e.encode(stringValue(InfoKey::to), *info.to());
            e.encode(stringValue(InfoKey::revision), *info.revision());
            break;
    }
}

Info decodeJson(const fundix::Decoder& d, fundix::Tag<Info>) {
    auto revision = stringValue(InfoKey::revision);
    // The name is decoded first because it selects the keys to read; a "from" key stored beside
    // the name for info is simply not looked at.
    switch (detail::decodeCase<Info::Name>(d.nested(stringValue(InfoKey::name)), "Info.Name")) {
        case Info::Name::none:
            return Info::none();
        case Info::Name::info: {
            // Decoded in a statement of its own because the order in which call arguments are
            // evaluated is not fixed.
            auto info = d.decode<FileInfo>(stringValue(InfoKey::info));
            return Info::plain(std::move(info), d.decode<ResolvedFileRevision>(revision));
        }
        case Info::Name::migrated:
            break;
    }
    // Reached for migrated alone, since the other two cases return inside the switch.
    auto from = d.decode<FileInfo>(stringValue(InfoKey::from));
    auto to = d.decode<FileInfo>(stringValue(InfoKey::to));
    return Info::migrated(std::move(from), std::move(to), d.decode<ResolvedFileRevision>(revision));
}

std::vector<std::string> _DocumentDiff::changes() const {
    // The set merges an id modified on both sides into one entry and sorts the result: local b and
    // a with remote b give a, b.
    std::set<std::string> ids;
    for (const LayerMap* layers : {&localLayers, &remoteLayers})
        for (const auto& [id, layer] : *layers)
            if (layer.isModified()) ids.insert(id);
    return {ids.begin(), ids.end()};
}

// Two-way diffs know just same and localModified. Otherwise an entry still in state conflict
// outranks the layers, and without one the result depends on which sides have layers.
ThreeWayFileDiffState _DocumentDiff::diffState() const {
    if (mode == DiffMode::twoWay) return isEmpty() ? ThreeWayFileDiffState::same : ThreeWayFileDiffState::localModified;
    // Entries with another checkmark state do not count: if all are settled and both sides have
    // layers, the result is bothModified.
    for (const auto& [id, state] : conflicts)
        if (state == CheckmarkState::conflict) return ThreeWayFileDiffState::conflict;
    bool l = !localLayers.empty(), r = !remoteLayers.empty();
    if (l && r) return ThreeWayFileDiffState::bothModified;
    if (l) return ThreeWayFileDiffState::localModified;
    if (r) return ThreeWayFileDiffState::remoteModified;
    return ThreeWayFileDiffState::same;
}

// Compares the mode, the three sides and the URLs. Names, layers, trees, conflicts and summaries
// take no part, so two diffs can match and still differ in those.
bool _DocumentDiff::matches(const _DocumentDiff& o) const {
    return mode == o.mode && base.matches(o.base) && local.matches(o.local) && remote.matches(o.remote) &&
           localDiffUrl == o.localDiffUrl && sameOptionalURL(remoteDiffUrl, o.remoteDiffUrl) &&
           localRawDiffUrl == o.localRawDiffUrl && sameOptionalURL(remoteRawDiffUrl, o.remoteRawDiffUrl) &&
           localSummaryUrl == o.localSummaryUrl && sameOptionalURL(remoteSummaryUrl, o.remoteSummaryUrl);
}

std::optional<FileFormatMigrationInDiff> _DocumentDiff::fileFormatMigration() const {
    // Looks at the base side alone; a migrated local or remote side yields no value here.
    if (base.name() != Info::Name::migrated) return std::nullopt;
    return FileFormatMigrationInDiff{*base.from(), *base.to()};
}

DocumentDiff makeDocumentDiff(DocumentDiffArguments a) {
    // The ids must be collected before the return statement, which moves the conflicts map away.
    // They keep the map's iteration order.
    std::vector<std::string> conflictsArray;
    conflictsArray.reserve(a.conflicts->size());
    for (const auto& [id, state] : *a.conflicts) conflictsArray.push_back(id);
    // Values are matched to fields by position. Neighbours of the same type, such as the two
    // leading flags or the three names, would swap without a compile error, so a new or moved
    // field has to be changed here and in decodeJson together.
    return DocumentDiff(_DocumentDiff{
        *a.hasLocalModifications,       *a.hasRemoteModifications,      std::move(*a.baseName),
        std::move(*a.localName),        std::move(*a.remoteName),       std::move(*a.base),
        std::move(*a.local),            std::move(*a.remote),           std::move(*a.localDiffUrl),
        std::move(*a.remoteDiffUrl),    std::move(*a.localRawDiffUrl),  std::move(*a.remoteRawDiffUrl),
        std::move(*a.localSummaryUrl),  std::move(*a.remoteSummaryUrl), std::move(*a.conflicts),
        std::move(conflictsArray),      *a.mode,                        std::move(*a.baseLayers),
        std::move(*a.localLayers),      std::move(*a.remoteLayers),     std::move(*a.tree),
        std::move(*a.conflictsTree),    std::move(*a.baseTree),         std::move(*a.localTree),
        std::move(*a.remoteTree),       std::move(*a.summary),          std::move(*a.changesInfo),
        std::move(*a.conflictsInfo)});
}

// Key texts must equal those in decodeJson below, and a member written with encodeIfPresent must
// be read with decodeIfPresent, because plain decode requires the key.
void encodeJson(fundix::Encoder& e, const _DocumentDiff& diff) {
    e.encode("hasLocalModifications", diff.hasLocalModifications);
    e.encode("hasRemoteModifications", diff.hasRemoteModifications);
    e.encodeIfPresent("baseName", diff.baseName);
    e.encodeIfPresent("localName", diff.localName);
    e.encodeIfPresent("remoteName", diff.remoteName);
    e.encode("base", diff.base);
    e.encode("local", diff.local);
    e.encode("remote", diff.remote);
    e.encode("localDiffUrl", diff.localDiffUrl);
    e.encodeIfPresent("remoteDiffUrl", diff.remoteDiffUrl);
    e.encode("localRawDiffUrl", diff.localRawDiffUrl);
    e.encodeIfPresent("remoteRawDiffUrl", diff.remoteRawDiffUrl);
    e.encode("localSummaryUrl", diff.localSummaryUrl);
    e.encodeIfPresent("remoteSummaryUrl", diff.remoteSummaryUrl);
    e.encode("conflicts", diff.conflicts);
    // Stored although it can be derived from conflicts: the decoder reads this list back as it is
    // and does not rebuild it.
    e.encode("conflictsArray", diff.conflictsArray);
    e.encode("mode", diff.mode);
    e.encode("baseLayers", diff.baseLayers);
    e.encode("localLayers", diff.localLayers);
    e.encode("remoteLayers", diff.remoteLayers);
    e.encode("tree", diff.tree);
    e.encodeIfPresent("conflictsTree", diff.conflictsTree);
    e.encode("baseTree", diff.baseTree);
    e.encode("localTree", diff.localTree);
    e.encodeIfPresent("remoteTree", diff.remoteTree);
    e.encode("summary", diff.summary);
    e.encode("changesInfo", diff.changesInfo);
    e.encode("conflictsInfo", diff.conflictsInfo);
}

_DocumentDiff decodeJson(const fundix::Decoder& d, fundix::Tag<_DocumentDiff>) {
    // Braced initialisation evaluates in order, so the keys are read in field order.
    return _DocumentDiff{
        d.decode<bool>("hasLocalModifications"),
        d.decode<bool>("hasRemoteModifications"),
        d.decodeIfPresent<std::string>("baseName"),
        d.decodeIfPresent<std::string>("localName"),
        d.decodeIfPresent<std::string>("remoteName"),
        d.decode<Info>("base"),
        d.decode<Info>("local"),
        d.decode<Info>("remote"),
        d.decode<fundix::URL>("localDiffUrl"),
        d.decodeIfPresent<fundix::URL>("remoteDiffUrl"),
        d.decode<fundix::URL>("localRawDiffUrl"),
        d.decodeIfPresent<fundix::URL>("remoteRawDiffUrl"),
        d.decode<fundix::URL>("localSummaryUrl"),
        d.decodeIfPresent<fundix::URL>("remoteSummaryUrl"),
        d.decode<ConflictMap>("conflicts"),
        d.decode<std::vector<std::string>>("conflictsArray"),
        d.decode<DiffMode>("mode"),
        d.decode<LayerMap>("baseLayers"),
        d.decode<LayerMap>("localLayers"),
        d.decode<LayerMap>("remoteLayers"),
        d.decode<StringNode>("tree"),
        d.decodeIfPresent<StringNode>("conflictsTree"),
        d.decode<StringNode>("baseTree"),
        d.decode<StringNode>("localTree"),
        d.decodeIfPresent<StringNode>("remoteTree"),
        d.decode<Summary>("summary"),
        d.decode<IdListMap>("changesInfo"),
        d.decode<IdListMap>("conflictsInfo"),
    };
}

}  // namespace tessel
