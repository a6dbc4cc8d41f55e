/*
 * Converts the sync enums and the progress value to and from their raw and JSON forms. State,
 * progress kind and action are written as text from name tables indexed by the enum value; section
 * and selection state are written as integers. The encoders go through rawValue, while the lookups
 * and decoders search the same tables, so both directions agree. An unknown value gives an empty
 * optional from a lookup and an exception from a decoder.
 */
#include "tesselcore/Model/SyncItemProgress.h"

#include <array>
#include <string>

namespace tesselcore {

namespace {

// Position equals the enum value, reading each line left to right: "loadingLocalDiff" is value 2.
// The order must also match kSyncRowFlags. The spelling is the encoded form, so changing a name
// makes JSON written with the old one undecodable.
constexpr std::array<std::string_view, kSyncItemStateCount> kSyncItemStateNames{
    "processing",           "disabledLocalDiff",
    "loadingLocalDiff",     "loadingLocalDiffCancelled",
    "loadingLocalDiffFailed", "localDiffLoaded",
    "disabledRemoteDiff",   "loadingRemoteDiff",
    "loadingRemoteDiffCancelled", "loadingRemoteDiffFailed",
    "remoteDiffLoaded",     "loading3wayDiff",
    "loading3wayDiffCancelled", "loading3wayDiffFailed",
    "generatingLocalPreviews", "generatingLocalPreviewsFailed",
    "localPreviewsLoaded",  "resolvingMine",
    "resolvingTheirs",      "resolvingFailed",
    "uploading",            "downloading",
    "added",                "remote",
    "conflict",             "conflictResolved",
    "merge3way",            "removedLocally",
    "removedRemotely",      "renamedLocally",
    "renamedRemotely",      "fix",
    "fixRemote",            "oldFileFormat",
    "fileContentNotReadable", "versionMismatch",
    "broken",               "invalid",
    "done"};
constexpr std::array<std::string_view, 5> kSyncItemProgressKindNames{"processing", "diff", "syncing", "preview", "resolving"};
// Order follows the enum's values, and the texts are what the JSON holds, so entries must keep
// both position and spelling.
constexpr std::array<std::string_view, 20> kSyncItemActionNames{
    "open", "revert", "upload", "reveal", "restartMerge", "report", "resolve", "resolveMine", "resolveTheirs", "inspect",
    "rename", "get", "download", "apply", "reload", "info", "remove", "migrate", "fix", "toogle"};

// Linear search for an exact, case-sensitive match; the index found becomes the enum value. In the
// action names "upload" is at index 2 and so gives the case with value 2. E cannot be deduced and
// has to be named by the caller.
template <class E, std::size_t N>
std::optional<E> caseOfText(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// Strict counterpart of caseOfText for JSON. The type name serves only the error message.
template <class E, std::size_t N>
E decodeTextCase(const fundix::Decoder& d, const std::array<std::string_view, N>& names, std::string_view type) {
    auto text = d.decode<std::string>();
    auto value = caseOfText<E>(names, text);
    // This call has to leave by an exception, since the next line dereferences the optional
    // without a further check.
    if (!value) d.throwDataCorrupted("Cannot initialize " + std::string(type) + " from an invalid String value");
    return *value;
}

// The count is exclusive: with 7, the values 0 to 6 pass.
int decodeIntegerCase(const fundix::Decoder& d, int count, std::string_view type) {
    // Read as 64 bits and checked before narrowing. If 4294967296 were narrowed to a 32-bit int
    // first, it would typically become 0 and pass as a valid case.
    auto raw = d.decode<std::int64_t>();
    if (raw < 0 || raw >= count)
        d.throwDataCorrupted("Cannot initialize " + std::string(type) + " from an invalid Int value");
    return static_cast<int>(raw);
}

}  // namespace

// Indexes the table without a range check, as do the next two, so the value must be a declared
// enumerator.
std::string_view rawValue(SyncItemState state) { return kSyncItemStateNames[static_cast<std::size_t>(state)]; }
std::string_view rawValue(SyncItemProgressKind kind) { return kSyncItemProgressKindNames[static_cast<std::size_t>(kind)]; }
std::string_view rawValue(SyncItemAction action) { return kSyncItemActionNames[static_cast<std::size_t>(action)]; }
int rawValue(SyncItemSection section) { return static_cast<int>(section); }
int rawValue(SyncItemSelectionState state) { return static_cast<int>(state); }

// The specializations pair each text enum with its own table; unknown text gives an empty
// optional.
template <>
std::optional<SyncItemState> syncItemRawCase<SyncItemState>(std::string_view text) {
    return caseOfText<SyncItemState>(kSyncItemStateNames, text);
}
template <>
std::optional<SyncItemProgressKind> syncItemRawCase<SyncItemProgressKind>(std::string_view text) {
    return caseOfText<SyncItemProgressKind>(kSyncItemProgressKindNames, text);
}
template <>
std::optional<SyncItemAction> syncItemRawCase<SyncItemAction>(std::string_view text) {
    return caseOfText<SyncItemAction>(kSyncItemActionNames, text);
}
// The limit 6 is inclusive and belongs with the count 7 in the section's decodeJson; a new section
// has to raise both.
std::optional<SyncItemSection> syncItemSection(int raw) {
    if (raw < 0 || raw > 6) return std::nullopt;
    return static_cast<SyncItemSection>(raw);
}
// Accepts 0 to 2, the same range as the count 3 in the matching decodeJson.
std::optional<SyncItemSelectionState> syncItemSelectionState(int raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<SyncItemSelectionState>(raw);
}

void encodeJson(fundix::Encoder& e, SyncItemState v) { e.encode(rawValue(v)); }
// The unnamed Tag argument carries no data; it selects the overload for the wanted type, since
// overloads cannot differ by return type alone.
SyncItemState decodeJson(const fundix::Decoder& d, fundix::Tag<SyncItemState>) {
    return decodeTextCase<SyncItemState>(d, kSyncItemStateNames, "SyncItemState");
}
void encodeJson(fundix::Encoder& e, SyncItemProgressKind v) { e.encode(rawValue(v)); }
SyncItemProgressKind decodeJson(const fundix::Decoder& d, fundix::Tag<SyncItemProgressKind>) {
    return decodeTextCase<SyncItemProgressKind>(d, kSyncItemProgressKindNames, "SyncItemProgressKind");
}
void encodeJson(fundix::Encoder& e, SyncItemAction v) { e.encode(rawValue(v)); }
SyncItemAction decodeJson(const fundix::Decoder& d, fundix::Tag<SyncItemAction>) {
    return decodeTextCase<SyncItemAction>(d, kSyncItemActionNames, "SyncItemAction");
}
void encodeJson(fundix::Encoder& e, SyncItemSection v) { e.encode(rawValue(v)); }
SyncItemSection decodeJson(const fundix::Decoder& d, fundix::Tag<SyncItemSection>) {
    return static_cast<SyncItemSection>(decodeIntegerCase(d, 7, "SyncItemSection"));
}
void encodeJson(fundix::Encoder& e, SyncItemSelectionState v) { e.encode(rawValue(v)); }
SyncItemSelectionState decodeJson(const fundix::Decoder& d, fundix::Tag<SyncItemSelectionState>) {
    return static_cast<SyncItemSelectionState>(decodeIntegerCase(d, 3, "SyncItemSelectionState"));
}

// The three keys must stay the same as those read by decodeJson below. The kind is written as its
// text name through its own encodeJson.
void encodeJson(fundix::Encoder& e, const SyncItemProgress& progress) {
    e.makeObject();
    e.encode("kind", progress.kind());
    e.encode("isCancellable", progress.isCancellable);
    e.encode("progress", progress.progress);
}

// Reads kind, isCancellable and progress in this order, so with several bad entries the first of
// them is the one that raises the error.
SyncItemProgress decodeJson(const fundix::Decoder& d, fundix::Tag<SyncItemProgress>) {
    auto kind = d.decode<SyncItemProgressKind>("kind");
    auto cancellable = d.decode<bool>("isCancellable");
    return SyncItemProgress(kind, cancellable, d.decode<ProgressModel>("progress"));
}

}  // namespace tesselcore
