#pragma once
// The menu entries the host offers. A client shows them and sends the picked one back unchanged.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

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

    // The JSON key of the case ("newProject").
    std::string_view caseName() const;
    // The text of the menu item.
    std::string displayTitle() const;
};

Json encodeJson(const MenuElement& element);
MenuElement decodeJson(const Decoder& d, Tag<MenuElement>);

}  // namespace tesseloverlay
