#pragma once
// The change inspector's small shared types and texts: the pane slots, the inspector's own errors,
// the titles of panes, resolution choices and document, the display record of a commit, and the
// names and places of the support archive.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <fundix/Date.h>
#include <fundix/Error.h>
#include <fundix/URL.h>
#include <tesselmodel/BranchName.h>
#include <tesselmodel/CheckmarkState.h>
#include <tesselmodel/Commit.h>
#include <tesselmodel/File.h>
#include <tesselmodel/KVBCommit.h>

#include "marbrel/InspectMode.h"

namespace marbrel {

// The three panes; they key the preview loads in flight.
enum class InspectorRevision { base, local, remote };

class InspectorError final : public fundix::ErrorImpl<InspectorError> {
public:
    enum class Kind { outOfDate, broken };
    InspectorError(Kind kind) : kind_(kind) {}  // NOLINT: the cases read as values
    static InspectorError outOfDate() { return Kind::outOfDate; }
    static InspectorError broken() { return Kind::broken; }

    Kind kind() const { return kind_; }
    std::string description() const override;
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const InspectorError&, const InspectorError&) = default;

private:
    Kind kind_;
};

// The support address named by `InspectorError::broken`; a setting, so a distributor can name its own.
std::string inspectorSupportEmail();
void setInspectorSupportEmail(std::string address);

// A pane that has nothing to show for the current selection.
class NoPreviewError final : public fundix::ErrorImpl<NoPreviewError> {
public:
    std::string description() const override { return "No preview"; }
    friend bool operator==(const NoPreviewError&, const NoPreviewError&) = default;
};

// The description that marks the child operation showing the inspector window.
inline constexpr std::string_view uiOperationIdentifier = "uiOperation";

// Texts of the window, from the inspection's reason and the diff's mode.
struct InspectorTitles {
    static std::string basePane(const InspectMode& mode, tessel::DiffMode diffMode);
    static std::string localPane(const InspectMode& mode, tessel::DiffMode diffMode);
    // A two-way diff has no remote pane: asking is a misuse, reported, and still answered.
    static std::string remotePane(tessel::DiffMode diffMode);
    static std::string mineResolution(const InspectMode& mode);
    static std::string revertResolution();
    static std::string theirsResolution(const InspectMode& mode);
    // The local copy's path, else the origin's, else "Document".
    static std::string fileName(const tessel::_File* file);
};

// The author's picture on the web service: the e-mail as one percent-encoded path segment, joined to
// the base with one slash. No e-mail, no picture.
std::optional<fundix::URL> avatarURL(const fundix::URL& baseURL, const std::optional<std::string>& email);

// The display record of a commit, shown for `branchName`.
std::shared_ptr<const tessel::KVBCommit> kvbCommit(const tessel::Commit& commit, const fundix::URL& baseURL,
                                                   std::optional<tessel::BranchName> branchName);

// The support archive.
struct InspectorArchive {
    // "MM-dd-yy_HH-mm-ss_inspector-logs.zip" in local time.
    static std::string name(fundix::Date at);
    // The n-th alternative to a taken name: "<stem>_<n>.zip" (n ≥ 1); n = 0 gives the name itself.
    static std::string numberedName(const std::string& name, int n);
    // `XDG_DOWNLOAD_DIR` of "$XDG_CONFIG_HOME/user-dirs.dirs" (a leading "$HOME" expanded), else
    // "$HOME/Downloads". Without an absolute HOME, only an absolute folder named there counts; with
    // none it throws `fundix::GenericError` (never a folder relative to the working folder).
    static fundix::URL downloadsFolder();
    // The same for the values `home` and `configHome` of HOME and XDG_CONFIG_HOME (none: unset).
    static fundix::URL downloadsFolder(const std::optional<std::string>& home, const std::optional<std::string>& configHome);
    // Copies each report file that exists and lies outside `reportFolder` into it under its name: a
    // file whose name has no extension gets ".sketch"; a taken name gets "_1", "_2", ... before the
    // added extension. Failures skip the entry. Gives the names used.
    static std::vector<std::string> copyReportFiles(const std::map<std::string, fundix::URL>& reportFiles,
                                                    const fundix::URL& reportFolder);
};

}  // namespace marbrel

// By case.
template <>
struct std::hash<marbrel::InspectorError> {
    std::size_t operator()(const marbrel::InspectorError& error) const { return std::hash<int>{}(static_cast<int>(error.kind())); }
};
