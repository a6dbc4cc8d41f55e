#pragma once
// The typed messages between the host and its clients, and the records inside them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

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
    URL url;
    std::optional<Badge> badge;
    std::optional<std::string> branchName;
    std::optional<std::string> projectName;
};
Json encodeJson(const BadgeItem& item);
BadgeItem decodeJson(const Decoder& d, Tag<BadgeItem>);

struct OpenDocument {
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

    // The JSON key of the case ("badgeResponse").
    std::string_view caseName() const;
    // Every case name, in declaration order.
    static const std::vector<std::string_view>& caseNames();
};

Json encodeJson(const RequestCommands& request);
RequestCommands decodeJson(const Decoder& d, Tag<RequestCommands>);

}  // namespace tesseloverlay
