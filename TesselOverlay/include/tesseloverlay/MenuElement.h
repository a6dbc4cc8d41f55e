#pragma once
// The menu entries the host offers. A client shows them and sends the picked one back unchanged.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fundix/CaseTexts.h>

#include "tesseloverlay/Coding.h"
#include "tesseloverlay/URL.h"

namespace tesseloverlay {

// Sub-menus nested deeper than this do not decode: a hostile message must not exhaust the stack of
// the program the client lives in.
inline constexpr std::size_t maxMenuNesting = 64;

struct MenuElement {
    struct newProject {};
    struct newSketchFile { URL url; };
    struct openProjectDashboard { std::optional<std::string> title; std::string remoteId; };
    struct shareProject { std::string remoteId; };
    struct showProjectHistory { URL url; };
    struct showFileHistory { URL url; };
    struct removeProject { std::string localId; };
    struct sync { std::string title; std::string localId; };
    struct branch { std::string title; std::string localId; std::string gitName; };
    struct discardChanges { std::vector<URL> urls; bool confirmation = false; };
    struct simple { std::string title; std::vector<MenuElement> subItems; };
    struct report { std::vector<URL> urls; };

    using Value = std::variant<newProject, newSketchFile, openProjectDashboard, shareProject, showProjectHistory,
                               showFileHistory, removeProject, sync, branch, discardChanges, simple, report>;
    Value value;

    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, MenuElement>)
    MenuElement(T v) : value(std::move(v)) {}

    template <class T>
    const T* as() const { return std::get_if<T>(&value); }

    // The case names, in declaration order (the keys of the outer object), and for each case the
    // labels of its values (the keys inside the case's object).
    enum class CodingKeys {
        newProject,
        newSketchFile,
        openProjectDashboard,
        shareProject,
        showProjectHistory,
        showFileHistory,
        removeProject,
        sync,
        branch,
        discardChanges,
        simple,
        report
    };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::texts("newProject", "newSketchFile", "openProjectDashboard", "shareProject", "showProjectHistory",
                             "showFileHistory", "removeProject", "sync", "branch", "discardChanges", "simple", "report");
    }
    enum class NewProjectCodingKeys {};
    enum class NewSketchFileCodingKeys { url };
    enum class OpenProjectDashboardCodingKeys { title, remoteId };
    enum class ShareProjectCodingKeys { remoteId };
    enum class ShowProjectHistoryCodingKeys { url };
    enum class ShowFileHistoryCodingKeys { url };
    enum class RemoveProjectCodingKeys { localId };
    enum class SyncCodingKeys { title, localId };
    enum class BranchCodingKeys { title, localId, gitName };
    enum class DiscardChangesCodingKeys { urls, confirmation };
    enum class SimpleCodingKeys { title, subItems };
    enum class ReportCodingKeys { urls };
    friend constexpr auto caseTexts(NewProjectCodingKeys) { return fundix::texts(); }
    friend constexpr auto caseTexts(NewSketchFileCodingKeys) { return fundix::texts("url"); }
    friend constexpr auto caseTexts(OpenProjectDashboardCodingKeys) { return fundix::texts("title", "remoteId"); }
    friend constexpr auto caseTexts(ShareProjectCodingKeys) { return fundix::texts("remoteId"); }
    friend constexpr auto caseTexts(ShowProjectHistoryCodingKeys) { return fundix::texts("url"); }
    friend constexpr auto caseTexts(ShowFileHistoryCodingKeys) { return fundix::texts("url"); }
    friend constexpr auto caseTexts(RemoveProjectCodingKeys) { return fundix::texts("localId"); }
    friend constexpr auto caseTexts(SyncCodingKeys) { return fundix::texts("title", "localId"); }
    friend constexpr auto caseTexts(BranchCodingKeys) { return fundix::texts("title", "localId", "gitName"); }
    friend constexpr auto caseTexts(DiscardChangesCodingKeys) { return fundix::texts("urls", "confirmation"); }
    friend constexpr auto caseTexts(SimpleCodingKeys) { return fundix::texts("title", "subItems"); }
    friend constexpr auto caseTexts(ReportCodingKeys) { return fundix::texts("urls"); }

    // The JSON key of the case ("newProject").
    std::string_view caseName() const { return fundix::stringValue(static_cast<CodingKeys>(value.index())); }
    // The text of the menu item.
    std::string displayTitle() const;
};

Json encodeJson(const MenuElement& element);
MenuElement decodeJson(const Decoder& d, Tag<MenuElement>);

}  // namespace tesseloverlay
