#pragma once
// The typed messages between the host and its clients, and the records inside them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fundix/CaseTexts.h>

#include "tesseloverlay/Badge.h"
#include "tesseloverlay/Coding.h"
#include "tesseloverlay/MenuElement.h"
#include "tesseloverlay/URL.h"

namespace tesseloverlay {

// The file manager's menu kinds, passed through by raw value; clients never interpret them.
enum class FIMenuKind : std::uint64_t {
    contextualMenuForItems = 0,
    contextualMenuForContainer = 1,
    contextualMenuForSidebar = 2,
    toolbarItemMenu = 3,
};
Json encodeJson(FIMenuKind kind);
FIMenuKind decodeJson(const Decoder& d, Tag<FIMenuKind>);  // an unsigned integer

struct BadgeItem {
    enum class CodingKeys { url, badge, branchName, projectName };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("url", "badge", "branchName", "projectName"); }

    URL url;
    std::optional<Badge> badge;
    std::optional<std::string> branchName;
    std::optional<std::string> projectName;
};
Json encodeJson(const BadgeItem& item);
BadgeItem decodeJson(const Decoder& d, Tag<BadgeItem>);

struct OpenDocument {
    enum class CodingKeys { url, modified };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("url", "modified"); }

    URL url;
    bool modified = false;
};
Json encodeJson(const OpenDocument& document);
OpenDocument decodeJson(const Decoder& d, Tag<OpenDocument>);

struct RequestCommands {
    struct badgeResponse { std::vector<BadgeItem> badges; };
    struct menuAction { MenuElement element; };
    struct badge { URL url; };
    struct menuForKind { std::optional<URL> url; std::vector<URL> selectedItems; FIMenuKind menuKind; };
    struct syncFolder { std::vector<URL> urls; };
    struct menuElements { std::vector<MenuElement> elements; };
    struct projectsFolder { URL url; };
    struct syncDocument { URL url; };
    struct updateDocuments { std::vector<OpenDocument> documents; };
    struct requestOpenDocuments {};
    struct userLogin { bool loggedIn = false; };
    struct closeDocument { URL url; };
    struct reloadDocument { URL url; };

    using Value = std::variant<badgeResponse, menuAction, badge, menuForKind, syncFolder, menuElements, projectsFolder,
                               syncDocument, updateDocuments, requestOpenDocuments, userLogin, closeDocument,
                               reloadDocument>;
    Value value;

    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, RequestCommands>)
    RequestCommands(T v) : value(std::move(v)) {}

    template <class T>
    const T* as() const { return std::get_if<T>(&value); }

    // The case names, in declaration order (the keys of the outer object), and for each case the
    // labels of its values (the keys inside the case's object).
    enum class CodingKeys {
        badgeResponse,
        menuAction,
        badge,
        menuForKind,
        syncFolder,
        menuElements,
        projectsFolder,
        syncDocument,
        updateDocuments,
        requestOpenDocuments,
        userLogin,
        closeDocument,
        reloadDocument
    };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::texts("badgeResponse", "menuAction", "badge", "menuForKind", "syncFolder", "menuElements", "projectsFolder",
                             "syncDocument", "updateDocuments", "requestOpenDocuments", "userLogin", "closeDocument", "reloadDocument");
    }
    enum class BadgeResponseCodingKeys { badges };
    enum class MenuActionCodingKeys { element };
    enum class BadgeCodingKeys { url };
    enum class MenuForKindCodingKeys { url, selectedItems, menuKind };
    enum class SyncFolderCodingKeys { urls };
    enum class MenuElementsCodingKeys { elements };
    enum class ProjectsFolderCodingKeys { url };
    enum class SyncDocumentCodingKeys { url };
    enum class UpdateDocumentsCodingKeys { documents };
    enum class RequestOpenDocumentsCodingKeys {};
    enum class UserLoginCodingKeys { loggedIn };
    enum class CloseDocumentCodingKeys { url };
    enum class ReloadDocumentCodingKeys { url };
    friend constexpr auto caseTexts(BadgeResponseCodingKeys) { return fundix::texts("badges"); }
    friend constexpr auto caseTexts(MenuActionCodingKeys) { return fundix::texts("element"); }
    friend constexpr auto caseTexts(BadgeCodingKeys) { return fundix::texts("url"); }
    friend constexpr auto caseTexts(MenuForKindCodingKeys) { return fundix::texts("url", "selectedItems", "menuKind"); }
    friend constexpr auto caseTexts(SyncFolderCodingKeys) { return fundix::texts("urls"); }
    friend constexpr auto caseTexts(MenuElementsCodingKeys) { return fundix::texts("elements"); }
    friend constexpr auto caseTexts(ProjectsFolderCodingKeys) { return fundix::texts("url"); }
    friend constexpr auto caseTexts(SyncDocumentCodingKeys) { return fundix::texts("url"); }
    friend constexpr auto caseTexts(UpdateDocumentsCodingKeys) { return fundix::texts("documents"); }
    friend constexpr auto caseTexts(RequestOpenDocumentsCodingKeys) { return fundix::texts(); }
    friend constexpr auto caseTexts(UserLoginCodingKeys) { return fundix::texts("loggedIn"); }
    friend constexpr auto caseTexts(CloseDocumentCodingKeys) { return fundix::texts("url"); }
    friend constexpr auto caseTexts(ReloadDocumentCodingKeys) { return fundix::texts("url"); }

    // The JSON key of the case ("badgeResponse").
    std::string_view caseName() const { return fundix::stringValue(static_cast<CodingKeys>(value.index())); }
};

Json encodeJson(const RequestCommands& request);
RequestCommands decodeJson(const Decoder& d, Tag<RequestCommands>);

}  // namespace tesseloverlay
