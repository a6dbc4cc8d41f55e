#pragma once
// The ghost-file reducer's record (the ghost file of each file, the pending job of each, and the
// file id behind each ghost path), the actions that reach the reducer, the effects it dispatches
// and the routing requests among them.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Error.h>
#include <fundix/FileBookmark.h>
#include <fundix/FilePath.h>
#include <fundix/Pairs.h>
#include <fundix/URL.h>
#include <store/Action.h>
#include <tesselmodel/DialogButton.h>
#include <tesselmodel/Identifier.h>

namespace tesselcore {

struct GhostFileModel {
    struct GhostState {
        std::optional<fundix::FileBookmark> bookmark;  // of the ghost file, when known
        std::function<void()> cancel;                  // of the pending job, while one is pending

        // Bookmarks compare; of the closures only whether one is held.
        friend bool operator==(const GhostState& a, const GhostState& b) {
            return a.bookmark == b.bookmark && static_cast<bool>(a.cancel) == static_cast<bool>(b.cancel);
        }

        enum class CodingKeys { bookmark, isRunning };
        friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("bookmark", "isRunning"); }
    };

    std::map<tessel::FileId, GhostState> ghostFiles;
    std::map<fundix::FilePath, tessel::FileId> ghostPaths;

    enum class CodingKeys { ghostFiles, ghostPaths };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("ghostFiles", "ghostPaths"); }

    static GhostFileModel empty() { return {}; }
    friend bool operator==(const GhostFileModel&, const GhostFileModel&) = default;
};

// {"bookmark": bookmark or null, "isRunning": true only while a job is pending and the thread's
// "EncodingFullState" flag is set}. Decoding reads nothing of the object: no bookmark, no job.
void encodeJson(fundix::Encoder& e, const GhostFileModel::GhostState& state);
GhostFileModel::GhostState decodeJson(const fundix::Decoder& d, fundix::Tag<GhostFileModel::GhostState>);

// {"ghostFiles": [id, state, ...], "ghostPaths": [path, id, ...]}, both always written and required.
void encodeJson(fundix::Encoder& e, const GhostFileModel& model);
GhostFileModel decodeJson(const fundix::Decoder& d, fundix::Tag<GhostFileModel>);

struct GhostFileAction {
    struct openGhostFiles {
        std::vector<fundix::URL> urls;
    };
    struct revertGhostFiles {
        std::vector<fundix::URL> urls;
    };
    struct filesModified {
        std::vector<fundix::URL> urls;
    };
    struct updateGhosts {
        std::set<tessel::FileId> forFiles;
    };
    struct removeGhosts {
        std::set<tessel::FileId> forFiles;
    };
    struct branchSwitched {
        std::optional<tessel::BranchId> from;
        std::optional<tessel::BranchId> to;
    };
    struct ghostFileCreated {
        tessel::FileId fileId;
        fundix::FileBookmark bookmark;
        fundix::URL url;
        std::optional<fundix::URL> oldURL;
    };
    struct ghostFileMissing {
        tessel::FileId fileId;
        std::optional<fundix::URL> oldURL;
        bool fsEventInitiated = false;
    };
    struct ghostFileRemoved {
        std::optional<tessel::FileId> fileId;
        std::optional<fundix::URL> url;
    };
    struct loggedIn {};
    struct loggedOut {};
    STORE_ACTION(GhostFileAction, GhostFileModel, openGhostFiles, revertGhostFiles, filesModified, updateGhosts, removeGhosts,
                 branchSwitched, ghostFileCreated, ghostFileMissing, ghostFileRemoved, loggedIn, loggedOut);
};

// What a routing request shows: the names of the ghost files that could not be served.
class GhostError final : public fundix::ErrorImpl<GhostError> {
public:
    static GhostError damagedFiles(std::vector<std::string> names) { return GhostError(std::move(names)); }
    const std::vector<std::string>& names() const { return names_; }
    std::string description() const override;
    std::string domain() const override { return "TesselCore.GhostError"; }
    friend bool operator==(const GhostError&, const GhostError&) = default;

private:
    explicit GhostError(std::vector<std::string> names) : names_(std::move(names)) {}
    std::vector<std::string> names_;
};

// {"name": "damagedFiles", "arg": [names]}, as the case of an action would be.
void encodeJson(fundix::Encoder& e, const GhostError& error);
GhostError decodeJson(const fundix::Decoder& d, fundix::Tag<GhostError>);

struct GhostRoutingAction {
    using Buttons = fundix::Pairs<tessel::DialogButton, std::optional<GhostFileAction>>;
    struct sync {
        tessel::ProjectId projectId;
    };
    struct displayError {
        GhostError error;
        std::optional<Buttons> buttons;
    };
    STORE_ACTION(GhostRoutingAction, GhostFileModel, sync, displayError);
};

struct GhostFileEffect {
    struct routing {
        GhostRoutingAction action;
    };
    using ghostFileCreated = GhostFileAction::ghostFileCreated;
    using ghostFileMissing = GhostFileAction::ghostFileMissing;
    using ghostFileRemoved = GhostFileAction::ghostFileRemoved;
    using updateGhosts = GhostFileAction::updateGhosts;
    struct openFile {
        tessel::FileId fileId;
    };
    struct getFile {
        tessel::FileId fileId;
        bool open = false;
    };
    struct revealFile {
        tessel::FileId fileId;
    };
    STORE_ACTION(GhostFileEffect, GhostFileModel, routing, ghostFileCreated, ghostFileMissing, ghostFileRemoved, updateGhosts,
                 openFile, getFile, revealFile);

    // The action of the same name, for the effects the reducer hears back; none for the others.
    std::optional<GhostFileAction> asAction() const;
};

}  // namespace tesselcore
