#pragma once
// The long actions on one document that run as chains of operations, and what follows when one has
// succeeded: nothing, opening or revealing the document, or a further chained action on another file.
// A download of many files is one chain of such postflights, so reading and writing a chain is a loop,
// never a recursion per file: a long or hostile chain in stored state cannot overflow the stack.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/FilePath.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/SelectionModel.h>

namespace tesselcore {

class ChainedFileAction {
public:
    enum class Name { get, revert, merge, rename, renameTo, remove, fix, migrate };
    friend constexpr auto caseTexts(Name) {
        return fundix::texts("get", "revert", "merge", "rename", "renameTo", "remove", "fix", "migrate");
    }
    enum class CodingKeys { name, path, diff, selection };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("name", "path", "diff", "selection"); }

    static ChainedFileAction get() { return ChainedFileAction(Name::get); }
    static ChainedFileAction revert() { return ChainedFileAction(Name::revert); }
    static ChainedFileAction merge(tessel::DocumentDiff diff, std::optional<tessel::SelectionModel> selection) {
        ChainedFileAction a(Name::merge);
        a.diff_ = std::move(diff);
        a.selection_ = std::move(selection);
        return a;
    }
    static ChainedFileAction rename() { return ChainedFileAction(Name::rename); }
    static ChainedFileAction renameTo(fundix::FilePath path) {
        ChainedFileAction a(Name::renameTo);
        a.path_ = std::move(path);
        return a;
    }
    static ChainedFileAction remove() { return ChainedFileAction(Name::remove); }
    static ChainedFileAction fix() { return ChainedFileAction(Name::fix); }
    static ChainedFileAction migrate() { return ChainedFileAction(Name::migrate); }

    Name name() const { return name_; }
    // The payloads of `merge` and `renameTo`; null for the other cases.
    const tessel::DocumentDiff* diff() const { return diff_ ? &*diff_ : nullptr; }
    const std::optional<tessel::SelectionModel>& selection() const { return selection_; }
    const fundix::FilePath* path() const { return path_ ? &*path_ : nullptr; }

    // By case and payload (boxes by their JSON, as the records have no equality of their own).
    friend bool operator==(const ChainedFileAction& a, const ChainedFileAction& b);

private:
    explicit ChainedFileAction(Name name) : name_(name) {}
    Name name_;
    std::optional<tessel::DocumentDiff> diff_;
    std::optional<tessel::SelectionModel> selection_;
    std::optional<fundix::FilePath> path_;
};

// The bare text; another text is corrupted data.
void encodeJson(fundix::Encoder& e, ChainedFileAction::Name name);
ChainedFileAction::Name decodeJson(const fundix::Decoder& d, fundix::Tag<ChainedFileAction::Name>);

// {"name"} plus "diff" and "selection" (null when absent) for merge, "path" for renameTo.
void encodeJson(fundix::Encoder& e, const ChainedFileAction& action);
ChainedFileAction decodeJson(const fundix::Decoder& d, fundix::Tag<ChainedFileAction>);

struct OtherFileAction;

class DownloadFilesPostflightAction {
public:
    enum class Kind { action, revealInFinder, backToSketch, open, none };
    // The names of the three cases that have one; a postflight of one of them is coded as the bare name.
    enum class Name { revealInFinder, backToSketch, open };
    friend constexpr auto caseTexts(Name) { return fundix::texts("reveal", "back", "open"); }

    DownloadFilesPostflightAction() = default;  // none
    static DownloadFilesPostflightAction none() { return {}; }
    static DownloadFilesPostflightAction revealInFinder() { return DownloadFilesPostflightAction(Kind::revealInFinder); }
    static DownloadFilesPostflightAction backToSketch() { return DownloadFilesPostflightAction(Kind::backToSketch); }
    static DownloadFilesPostflightAction open() { return DownloadFilesPostflightAction(Kind::open); }
    static DownloadFilesPostflightAction action(OtherFileAction other);

    DownloadFilesPostflightAction(const DownloadFilesPostflightAction&) = default;
    DownloadFilesPostflightAction(DownloadFilesPostflightAction&&) noexcept = default;
    DownloadFilesPostflightAction& operator=(const DownloadFilesPostflightAction&) = default;
    DownloadFilesPostflightAction& operator=(DownloadFilesPostflightAction&&) noexcept = default;
    // Releases a chain file by file, not by a recursion per file.
    ~DownloadFilesPostflightAction();

    Kind kind() const { return kind_; }
    // The next file of an `action`; null otherwise.
    const OtherFileAction* other() const { return other_.get(); }

    // Element by element along the chain.
    friend bool operator==(const DownloadFilesPostflightAction& a, const DownloadFilesPostflightAction& b);

    // How many files a chain holds in JSON: what is read or written past it is none (with a log
    // line). The parser takes that many nested files as the chain's own nesting, whatever holds it.
    static std::size_t maxChainLength();
    static void setMaxChainLength(std::size_t files);

private:
    explicit DownloadFilesPostflightAction(Kind kind) : kind_(kind) {}
    Kind kind_ = Kind::none;
    std::shared_ptr<OtherFileAction> other_;
    friend DownloadFilesPostflightAction decodeJson(const fundix::Decoder&, fundix::Tag<DownloadFilesPostflightAction>);
};

struct OtherFileAction {
    tessel::FileId fileId;
    ChainedFileAction action;
    DownloadFilesPostflightAction postflight;

    friend bool operator==(const OtherFileAction& a, const OtherFileAction& b) {
        return DownloadFilesPostflightAction::action(a) == DownloadFilesPostflightAction::action(b);
    }
};

// The bare text ("reveal", "back", "open"); another text is corrupted data.
void encodeJson(fundix::Encoder& e, DownloadFilesPostflightAction::Name name);
DownloadFilesPostflightAction::Name decodeJson(const fundix::Decoder& d, fundix::Tag<DownloadFilesPostflightAction::Name>);

// One JSON value: "reveal", "back", "open", null for none, or the next file's object. Reading never
// fails: whatever cannot be read is none.
void encodeJson(fundix::Encoder& e, const DownloadFilesPostflightAction& postflight);
DownloadFilesPostflightAction decodeJson(const fundix::Decoder& d, fundix::Tag<DownloadFilesPostflightAction>);

// {"fileId", "action", "postflight"}, all three required on reading ("postflight": null is none).
void encodeJson(fundix::Encoder& e, const OtherFileAction& other);
OtherFileAction decodeJson(const fundix::Decoder& d, fundix::Tag<OtherFileAction>);

}  // namespace tesselcore
