#include "tesseloverlay/MenuElement.h"

#include <array>

#include "Overloaded.h"

namespace tesseloverlay {

namespace {

constexpr std::array<std::string_view, 12> menuCaseNames{
    "newProject", "newSketchFile", "openProjectDashboard", "shareProject", "showProjectHistory", "showFileHistory",
    "removeProject", "sync", "branch", "discardChanges", "simple", "report"};

// Depth of `simple` elements being decoded on this thread.
thread_local std::size_t menuNesting = 0;

struct NestingGuard {
    NestingGuard() { ++menuNesting; }
    ~NestingGuard() { --menuNesting; }
};

}  // namespace

std::string_view MenuElement::caseName() const { return menuCaseNames[value.index()]; }

std::string MenuElement::displayTitle() const {
    return std::visit(
        Overloaded{
            [](const newProject&) -> std::string { return "Create New Project\u2026"; },
            [](const newSketchFile&) -> std::string { return "New Sketch Document"; },
            [](const openProjectDashboard& e) -> std::string { return e.title ? *e.title : "Open Project"; },
            [](const shareProject&) -> std::string { return "Share Project\u2026"; },
            [](const showProjectHistory&) -> std::string { return "Project History"; },
            [](const showFileHistory&) -> std::string { return "File History"; },
            [](const removeProject&) -> std::string { return "Stop Tracking Changes\u2026"; },
            [](const sync& e) -> std::string { return e.title; },
            [](const branch& e) -> std::string { return e.title; },
            [](const discardChanges& e) -> std::string {
                return std::string("Revert Changes in Selected ") + (e.urls.size() == 1 ? "File" : "Files");
            },
            [](const simple& e) -> std::string { return e.title; },
            [](const report&) -> std::string { return "Report"; },
        },
        value);
}

Json encodeJson(const MenuElement& element) {
    using E = MenuElement;
    Json inner = Json::object();
    std::visit(Overloaded{
                   [](const E::newProject&) {},
                   [&](const E::newSketchFile& e) { inner["url"] = encodeJson(e.url); },
                   [&](const E::openProjectDashboard& e) {
                       if (e.title) inner["title"] = *e.title;
                       inner["remoteId"] = e.remoteId;
                   },
                   [&](const E::shareProject& e) { inner["remoteId"] = e.remoteId; },
                   [&](const E::showProjectHistory& e) { inner["url"] = encodeJson(e.url); },
                   [&](const E::showFileHistory& e) { inner["url"] = encodeJson(e.url); },
                   [&](const E::removeProject& e) { inner["localId"] = e.localId; },
                   [&](const E::sync& e) {
                       inner["title"] = e.title;
                       inner["localId"] = e.localId;
                   },
                   [&](const E::branch& e) {
                       inner["title"] = e.title;
                       inner["localId"] = e.localId;
                       inner["gitName"] = e.gitName;
                   },
                   [&](const E::discardChanges& e) {
                       inner["urls"] = encodeJson(e.urls);
                       inner["confirmation"] = e.confirmation;
                   },
                   [&](const E::simple& e) {
                       inner["title"] = e.title;
                       inner["subItems"] = encodeJson(e.subItems);
                   },
                   [&](const E::report& e) { inner["urls"] = encodeJson(e.urls); },
               },
               element.value);
    Json out = Json::object();
    out[std::string(element.caseName())] = std::move(inner);
    return out;
}

MenuElement decodeJson(const Decoder& d, Tag<MenuElement>) {
    using E = MenuElement;
    std::size_t index = decodeCaseKey(d, menuCaseNames.data(), menuCaseNames.size(), "MenuElement");
    Decoder c = caseObject(d, menuCaseNames[index]);
    switch (index) {
    case 0: return E::newProject{};
    case 1: return E::newSketchFile{c.decode<URL>("url")};
    case 2: {
        auto title = c.decodeIfPresent<std::string>("title");
        return E::openProjectDashboard{std::move(title), c.decode<std::string>("remoteId")};
    }
    case 3: return E::shareProject{c.decode<std::string>("remoteId")};
    case 4: return E::showProjectHistory{c.decode<URL>("url")};
    case 5: return E::showFileHistory{c.decode<URL>("url")};
    case 6: return E::removeProject{c.decode<std::string>("localId")};
    case 7: {
        auto title = c.decode<std::string>("title");
        return E::sync{std::move(title), c.decode<std::string>("localId")};
    }
    case 8: {
        auto title = c.decode<std::string>("title");
        auto localId = c.decode<std::string>("localId");
        return E::branch{std::move(title), std::move(localId), c.decode<std::string>("gitName")};
    }
    case 9: {
        auto urls = c.decode<std::vector<URL>>("urls");
        return E::discardChanges{std::move(urls), c.decode<bool>("confirmation")};
    }
    case 10: {
        NestingGuard guard;
        if (menuNesting > maxMenuNesting)
            c.failCorrupted("Sub-menus nest deeper than " + std::to_string(maxMenuNesting) + " levels.");
        auto title = c.decode<std::string>("title");
        return E::simple{std::move(title), c.decode<std::vector<MenuElement>>("subItems")};
    }
    default: return E::report{c.decode<std::vector<URL>>("urls")};
    }
}

}  // namespace tesseloverlay
