#pragma once
// The commit at which a repository request works: the head of a branch, or one fixed commit.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include <fundix/Coding.h>
#include <fundix/SHA.h>

namespace tessel {

class CommitLink {
public:
    // The branch's Git name without "refs/heads/".
    static CommitLink targetCommit(std::string branch) { return CommitLink(Branch{std::move(branch)}); }
    static CommitLink sha(fundix::SHA sha) { return CommitLink(std::move(sha)); }

    bool isTargetCommit() const { return value_.index() == 0; }
    const std::string* branch() const;
    const fundix::SHA* commit() const { return std::get_if<fundix::SHA>(&value_); }
    // The branch text or the hash text, unchanged.
    std::string refName() const;
    std::size_t caseIndex() const { return value_.index(); }

    friend bool operator==(const CommitLink&, const CommitLink&) = default;

private:
    struct Branch {
        std::string name;
        friend bool operator==(const Branch&, const Branch&) = default;
    };
    explicit CommitLink(Branch b) : value_(std::move(b)) {}
    explicit CommitLink(fundix::SHA s) : value_(std::move(s)) {}
    std::variant<Branch, fundix::SHA> value_;
};

// One string: "refs/heads/<branch>" or the hash. Reading takes the text after the first
// "refs/heads/" anywhere in it as a branch, any other text as a hash.
void encodeJson(fundix::Encoder& e, const CommitLink& link);
CommitLink decodeJson(const fundix::Decoder& d, fundix::Tag<CommitLink>);

// Six stages of work, named for the user interface; only the download may say what it is at.
struct TesselProgress {
    struct DownloadingFiles {
        std::optional<std::string> text;
    };
    struct UpdatingFileInfo {};
    struct GeneratingDiff {};
    struct GeneratingPreviews {};
    struct Waiting {};
    struct Finishing {};
    using Stage = std::variant<DownloadingFiles, UpdatingFileInfo, GeneratingDiff, GeneratingPreviews, Waiting, Finishing>;

    static TesselProgress downloadingFiles(std::optional<std::string> text = std::nullopt) {
        return TesselProgress(DownloadingFiles{std::move(text)});
    }
    static TesselProgress updatingFileInfo() { return TesselProgress(UpdatingFileInfo{}); }
    static TesselProgress generatingDiff() { return TesselProgress(GeneratingDiff{}); }
    static TesselProgress generatingPreviews() { return TesselProgress(GeneratingPreviews{}); }
    static TesselProgress waiting() { return TesselProgress(Waiting{}); }
    static TesselProgress finishing() { return TesselProgress(Finishing{}); }

    const Stage& stage() const { return stage_; }

private:
    explicit TesselProgress(Stage stage) : stage_(std::move(stage)) {}
    Stage stage_;
};

}  // namespace tessel

template <>
struct std::hash<tessel::CommitLink> {
    std::size_t operator()(const tessel::CommitLink& link) const;
};
