#include "tesselcore/FileActions/ChainedFileAction.h"

#include <atomic>
#include <string>
#include <vector>

#include <fundix/Log.h>

namespace tesselcore {

namespace {

using ChainedKey = ChainedFileAction::CodingKeys;
using PostflightName = DownloadFilesPostflightAction::Name;

// The name of a postflight that is coded as its bare name; none for `action` and `none`.
std::optional<PostflightName> postflightName(DownloadFilesPostflightAction::Kind kind) {
    switch (kind) {
        case DownloadFilesPostflightAction::Kind::revealInFinder: return PostflightName::revealInFinder;
        case DownloadFilesPostflightAction::Kind::backToSketch: return PostflightName::backToSketch;
        case DownloadFilesPostflightAction::Kind::open: return PostflightName::open;
        default: return std::nullopt;
    }
}

DownloadFilesPostflightAction postflightOfName(PostflightName name) {
    switch (name) {
        case PostflightName::revealInFinder: return DownloadFilesPostflightAction::revealInFinder();
        case PostflightName::backToSketch: return DownloadFilesPostflightAction::backToSketch();
        case PostflightName::open: return DownloadFilesPostflightAction::open();
    }
    return DownloadFilesPostflightAction::none();
}

std::atomic<std::size_t> maxPostflightChain{10000};

// One file of a chain: its id and action; the postflight is the next element or the chain's end.
struct ChainLink {
    const tessel::FileId* fileId;
    const ChainedFileAction* action;
};

// The files of a chain in order, and how it ends.
std::pair<std::vector<ChainLink>, DownloadFilesPostflightAction::Kind> unrollChain(const DownloadFilesPostflightAction& p) {
    std::vector<ChainLink> links;
    const DownloadFilesPostflightAction* at = &p;
    while (const OtherFileAction* other = at->other()) {
        links.push_back({&other->fileId, &other->action});
        at = &other->postflight;
    }
    return {std::move(links), at->kind()};
}

// Each file of a chain holds the next under "postflight": the parser counts that nesting as the
// chain's own, not as the depth of outside input, for chains of up to the set length.
void declareChain(std::size_t files) {
    fundix::declareChainNesting({.key = "postflight", .siblings = {"fileId", "action"}, .maxSteps = files});
}
[[maybe_unused]] const bool chainDeclared = (declareChain(maxPostflightChain.load()), true);

// Writes the chain file by file, each file's object the "postflight" of the one before: no step
// recurses into the next, and text is streamed without a tree. A chain longer than what is read
// back is written up to that length, the rest as none (as a reader would take it), with a log line.
void writeChain(fundix::Encoder& e, std::vector<ChainLink> links, DownloadFilesPostflightAction::Kind end) {
    const std::size_t limit = DownloadFilesPostflightAction::maxChainLength();
    if (links.size() > limit) {
        fundix::log(fundix::LogLevel::error, "A chain of " + std::to_string(links.size()) + " files is written with its first " +
                                                 std::to_string(limit) + " files only: the rest is written as no further action");
        links.resize(limit);
        end = DownloadFilesPostflightAction::Kind::none;
    }
    fundix::Encoder at = e;
    for (const auto& link : links) {
        at.makeObject();
        at.encode("fileId", link.fileId->rawValue);
        at.encode("action", *link.action);
        at = at.nested("postflight");
    }
    if (auto name = postflightName(end))
        at.writeString(fundix::stringValue(*name));
    else
        at.encodeNull();
}

// The id and action of an object that reads as a file of a chain (with a "postflight" key), or none.
std::optional<std::pair<tessel::FileId, ChainedFileAction>> readLink(const fundix::Json& json) {
    if (!json.is_object() || !json.contains("postflight")) return std::nullopt;
    try {
        fundix::Decoder d(json);
        return std::make_pair(d.decode<tessel::FileId>("fileId"), d.decode<ChainedFileAction>("action"));
    } catch (const fundix::DecodingError&) {
        return std::nullopt;
    }
}

// Reads a postflight value and the chain it starts, file by file.
DownloadFilesPostflightAction readChain(const fundix::Json& start) {
    std::vector<std::pair<tessel::FileId, ChainedFileAction>> links;
    DownloadFilesPostflightAction end;
    const fundix::Json* at = &start;
    const std::size_t limit = DownloadFilesPostflightAction::maxChainLength();
    for (;;) {
        if (at->is_string()) {
            if (auto name = fundix::caseOfText<PostflightName>(at->get_ref<const std::string&>())) end = postflightOfName(*name);
            break;
        }
        auto link = readLink(*at);
        if (!link) break;
        if (links.size() == limit) {
            fundix::log(fundix::LogLevel::error, "A chain of files longer than " + std::to_string(limit) +
                                                     " files was cut: the rest reads as no further action");
            break;
        }
        links.push_back(std::move(*link));
        at = &(*at)["postflight"];
    }
    for (auto it = links.rbegin(); it != links.rend(); ++it)
        end = DownloadFilesPostflightAction::action(OtherFileAction{std::move(it->first), std::move(it->second), std::move(end)});
    return end;
}

bool sameBoxes(const auto& a, const auto& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || fundix::toJson(**a) == fundix::toJson(**b);
}

}  // namespace

bool operator==(const ChainedFileAction& a, const ChainedFileAction& b) {
    return a.name_ == b.name_ && a.path_ == b.path_ && sameBoxes(a.diff_, b.diff_) && sameBoxes(a.selection_, b.selection_);
}

namespace {

// A name read from exactly its text.
template <class Name>
Name decodeBareName(const fundix::Decoder& d, std::string_view typeName) {
    if (auto name = fundix::caseOfText<Name>(d.decode<std::string>())) return *name;
    d.throwDataCorrupted("Cannot initialize " + std::string(typeName) + " from an invalid String value");
}

}  // namespace

void encodeJson(fundix::Encoder& e, ChainedFileAction::Name name) { e.encode(fundix::stringValue(name)); }

ChainedFileAction::Name decodeJson(const fundix::Decoder& d, fundix::Tag<ChainedFileAction::Name>) {
    return decodeBareName<ChainedFileAction::Name>(d, "ChainedFileAction.Name");
}

void encodeJson(fundix::Encoder& e, PostflightName name) { e.encode(fundix::stringValue(name)); }

PostflightName decodeJson(const fundix::Decoder& d, fundix::Tag<PostflightName>) {
    return decodeBareName<PostflightName>(d, "DownloadFilesPostflightAction.Name");
}

void encodeJson(fundix::Encoder& e, const ChainedFileAction& action) {
    e.makeObject();
    e.encode(fundix::stringValue(ChainedKey::name), action.name());
    if (action.name() == ChainedFileAction::Name::merge) {
        e.encode(fundix::stringValue(ChainedKey::diff), *action.diff());
        e.encodeNullable(fundix::stringValue(ChainedKey::selection), action.selection());
    } else if (action.name() == ChainedFileAction::Name::renameTo) {
        e.encode(fundix::stringValue(ChainedKey::path), *action.path());
    }
}

ChainedFileAction decodeJson(const fundix::Decoder& d, fundix::Tag<ChainedFileAction>) {
    switch (d.decode<ChainedFileAction::Name>(fundix::stringValue(ChainedKey::name))) {
        case ChainedFileAction::Name::get: return ChainedFileAction::get();
        case ChainedFileAction::Name::revert: return ChainedFileAction::revert();
        case ChainedFileAction::Name::merge: {
            auto diff = d.decode<tessel::DocumentDiff>(fundix::stringValue(ChainedKey::diff));
            return ChainedFileAction::merge(std::move(diff), d.decodeIfPresent<tessel::SelectionModel>(fundix::stringValue(ChainedKey::selection)));
        }
        case ChainedFileAction::Name::rename: return ChainedFileAction::rename();
        case ChainedFileAction::Name::renameTo: return ChainedFileAction::renameTo(d.decode<fundix::FilePath>(fundix::stringValue(ChainedKey::path)));
        case ChainedFileAction::Name::remove: return ChainedFileAction::remove();
        case ChainedFileAction::Name::fix: return ChainedFileAction::fix();
        case ChainedFileAction::Name::migrate: return ChainedFileAction::migrate();
    }
    return ChainedFileAction::get();
}

DownloadFilesPostflightAction DownloadFilesPostflightAction::action(OtherFileAction other) {
    DownloadFilesPostflightAction p(Kind::action);
    p.other_ = std::make_shared<OtherFileAction>(std::move(other));
    return p;
}

DownloadFilesPostflightAction::~DownloadFilesPostflightAction() {
    // Each file that only this chain holds gives up its own next file before it goes.
    std::shared_ptr<OtherFileAction> next = std::move(other_);
    while (next && next.use_count() == 1) {
        std::shared_ptr<OtherFileAction> after = std::move(next->postflight.other_);
        next = std::move(after);
    }
}

bool operator==(const DownloadFilesPostflightAction& a, const DownloadFilesPostflightAction& b) {
    const DownloadFilesPostflightAction* x = &a;
    const DownloadFilesPostflightAction* y = &b;
    while (true) {
        if (x->kind() != y->kind()) return false;
        if (x->kind() != DownloadFilesPostflightAction::Kind::action) return true;
        if (x->other_ == y->other_) return true;
        if (!(x->other_->fileId == y->other_->fileId) || !(x->other_->action == y->other_->action)) return false;
        x = &x->other_->postflight;
        y = &y->other_->postflight;
    }
}

std::size_t DownloadFilesPostflightAction::maxChainLength() { return maxPostflightChain.load(); }
void DownloadFilesPostflightAction::setMaxChainLength(std::size_t files) {
    maxPostflightChain.store(files);
    declareChain(files);
}

void encodeJson(fundix::Encoder& e, const DownloadFilesPostflightAction& postflight) {
    auto [links, end] = unrollChain(postflight);
    writeChain(e, std::move(links), end);
}

DownloadFilesPostflightAction decodeJson(const fundix::Decoder& d, fundix::Tag<DownloadFilesPostflightAction>) {
    return readChain(d.json());
}

void encodeJson(fundix::Encoder& e, const OtherFileAction& other) {
    auto [links, end] = unrollChain(other.postflight);
    links.insert(links.begin(), ChainLink{&other.fileId, &other.action});
    writeChain(e, std::move(links), end);
}

OtherFileAction decodeJson(const fundix::Decoder& d, fundix::Tag<OtherFileAction>) {
    auto fileId = d.decode<tessel::FileId>("fileId");
    auto action = d.decode<ChainedFileAction>("action");
    if (!d.contains("postflight")) d.throwKeyNotFound("postflight");
    return OtherFileAction{std::move(fileId), std::move(action), readChain(d.json()["postflight"])};
}

}  // namespace tesselcore
