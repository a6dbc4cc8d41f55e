#include "tesseloverlay/RequestCommands.h"

#include "Overloaded.h"

namespace tesseloverlay {

namespace {

const std::vector<std::string_view> requestCaseNames{
    "badgeResponse", "menuAction",      "badge",     "menuForKind",     "syncFolder",    "menuElements",  "projectsFolder",
    "syncDocument",  "updateDocuments", "requestOpenDocuments", "userLogin", "closeDocument", "reloadDocument"};

}  // namespace

Json encodeJson(FIMenuKind kind) { return static_cast<std::uint64_t>(kind); }

FIMenuKind decodeJson(const Decoder& d, Tag<FIMenuKind>) { return static_cast<FIMenuKind>(d.decode<std::uint64_t>()); }

Json encodeJson(const BadgeItem& item) {
    Json out = Json::object();
    out["url"] = encodeJson(item.url);
    if (item.badge) out["badge"] = encodeJson(*item.badge);
    if (item.branchName) out["branchName"] = *item.branchName;
    if (item.projectName) out["projectName"] = *item.projectName;
    return out;
}

BadgeItem decodeJson(const Decoder& d, Tag<BadgeItem>) {
    d.requireObject("BadgeItem");
    BadgeItem item{d.decode<URL>("url"), std::nullopt, std::nullopt, std::nullopt};
    item.badge = d.decodeIfPresent<Badge>("badge");
    item.branchName = d.decodeIfPresent<std::string>("branchName");
    item.projectName = d.decodeIfPresent<std::string>("projectName");
    return item;
}

Json encodeJson(const OpenDocument& document) {
    Json out = Json::object();
    out["url"] = encodeJson(document.url);
    out["modified"] = document.modified;
    return out;
}

OpenDocument decodeJson(const Decoder& d, Tag<OpenDocument>) {
    d.requireObject("OpenDocument");
    auto url = d.decode<URL>("url");
    return OpenDocument{std::move(url), d.decode<bool>("modified")};
}

std::string_view RequestCommands::caseName() const { return requestCaseNames[value.index()]; }

const std::vector<std::string_view>& RequestCommands::caseNames() { return requestCaseNames; }

Json encodeJson(const RequestCommands& request) {
    using R = RequestCommands;
    Json inner = Json::object();
    std::visit(Overloaded{
                   [&](const R::badgeResponse& r) { inner["badges"] = encodeJson(r.badges); },
                   [&](const R::menuAction& r) { inner["element"] = encodeJson(r.element); },
                   [&](const R::badge& r) { inner["url"] = encodeJson(r.url); },
                   [&](const R::menuForKind& r) {
                       if (r.url) inner["url"] = encodeJson(*r.url);
                       inner["selectedItems"] = encodeJson(r.selectedItems);
                       inner["menuKind"] = encodeJson(r.menuKind);
                   },
                   [&](const R::syncFolder& r) { inner["urls"] = encodeJson(r.urls); },
                   [&](const R::menuElements& r) { inner["elements"] = encodeJson(r.elements); },
                   [&](const R::projectsFolder& r) { inner["url"] = encodeJson(r.url); },
                   [&](const R::syncDocument& r) { inner["url"] = encodeJson(r.url); },
                   [&](const R::updateDocuments& r) { inner["documents"] = encodeJson(r.documents); },
                   [](const R::requestOpenDocuments&) {},
                   [&](const R::userLogin& r) { inner["loggedIn"] = r.loggedIn; },
                   [&](const R::closeDocument& r) { inner["url"] = encodeJson(r.url); },
                   [&](const R::reloadDocument& r) { inner["url"] = encodeJson(r.url); },
               },
               request.value);
    Json out = Json::object();
    out[std::string(request.caseName())] = std::move(inner);
    return out;
}

RequestCommands decodeJson(const Decoder& d, Tag<RequestCommands>) {
    using R = RequestCommands;
    std::size_t index = decodeCaseKey(d, requestCaseNames.data(), requestCaseNames.size(), "RequestCommands");
    Decoder c = caseObject(d, requestCaseNames[index]);
    switch (index) {
    case 0: return R::badgeResponse{c.decode<std::vector<BadgeItem>>("badges")};
    case 1: return R::menuAction{c.decode<MenuElement>("element")};
    case 2: return R::badge{c.decode<URL>("url")};
    case 3: {
        auto url = c.decodeIfPresent<URL>("url");
        auto selected = c.decode<std::vector<URL>>("selectedItems");
        return R::menuForKind{std::move(url), std::move(selected), c.decode<FIMenuKind>("menuKind")};
    }
    case 4: return R::syncFolder{c.decode<std::vector<URL>>("urls")};
    case 5: return R::menuElements{c.decode<std::vector<MenuElement>>("elements")};
    case 6: return R::projectsFolder{c.decode<URL>("url")};
    case 7: return R::syncDocument{c.decode<URL>("url")};
    case 8: return R::updateDocuments{c.decode<std::vector<OpenDocument>>("documents")};
    case 9: return R::requestOpenDocuments{};
    case 10: return R::userLogin{c.decode<bool>("loggedIn")};
    case 11: return R::closeDocument{c.decode<URL>("url")};
    default: return R::reloadDocument{c.decode<URL>("url")};
    }
}

}  // namespace tesseloverlay
