/*
 * Converts the request messages and the records they carry to JSON and back. A request is an
 * object with one key, its case name, over an object of that case's fields, the same layout menu
 * elements use. The request functions pass nested values on to the overloads for badge items,
 * documents, menu kinds, URLs and menu elements. Each encoder and its decoder share one key set
 * and must agree on which fields may be absent.
 */
#include "tesseloverlay/RequestCommands.h"

#include "Overloaded.h"

namespace tesseloverlay {

// Every key written or read is a case of its key set.
using fundix::stringValue;

// The kind travels as its bare number, so the enumerators' values are part of the message format.
// Renumbering them would change what the other side reads.
Json encodeJson(FIMenuKind kind) { return static_cast<std::uint64_t>(kind); }

FIMenuKind decodeJson(const Decoder& d, Tag<FIMenuKind>) { return static_cast<FIMenuKind>(d.decode<std::uint64_t>()); }

Json encodeJson(const BadgeItem& item) {
    using K = BadgeItem::CodingKeys;
    Json out = Json::object();
    out[stringValue(K::url)] = encodeJson(item.url);
    // Optional fields are written only when they hold a value: an item with just a URL and a
    // branch name gives an object of two keys. The decoder turns the missing keys back into empty
    // optionals.
    if (item.badge) out[stringValue(K::badge)] = encodeJson(*item.badge);
    if (item.branchName) out[stringValue(K::branchName)] = *item.branchName;
    if (item.projectName) out[stringValue(K::projectName)] = *item.projectName;
    return out;
}

BadgeItem decodeJson(const Decoder& d, Tag<BadgeItem>) {
    using K = BadgeItem::CodingKeys;
    // Checked before any field is read, so a value of another kind is reported against the
    // record's name and not against its first key.
    d.requireObject("BadgeItem");
    // Only the URL is required. The three optionals start empty and are filled below, each from
    // its own key.
    BadgeItem item{d.decode<URL>(stringValue(K::url)), std::nullopt, std::nullopt, std::nullopt};
    item.badge = d.decodeIfPresent<Badge>(stringValue(K::badge));
    item.branchName = d.decodeIfPresent<std::string>(stringValue(K::branchName));
    item.projectName = d.decodeIfPresent<std::string>(stringValue(K::projectName));
    return item;
}

Json encodeJson(const OpenDocument& document) {
    using K = OpenDocument::CodingKeys;
    Json out = Json::object();
    out[stringValue(K::url)] = encodeJson(document.url);
    // Written even when false, since the decoder requires the key and doesn't take absence to mean
    // unmodified.
    out[stringValue(K::modified)] = document.modified;
    return out;
}

OpenDocument decodeJson(const Decoder& d, Tag<OpenDocument>) {
    using K = OpenDocument::CodingKeys;
    d.requireObject("OpenDocument");
    // Read into a local first, so the fields are read in the order in which they are declared and
    // written.
    auto url = d.decode<URL>(stringValue(K::url));
    return OpenDocument{std::move(url), d.decode<bool>(stringValue(K::modified))};
}

// Each lambda adds its case's fields to `inner`. std::visit accepts the set only if every
// alternative is covered, so a new request doesn't compile until it is encoded here.
// requestOpenDocuments has no fields and is sent with an empty object.
Json encodeJson(const RequestCommands& request) {
    using R = RequestCommands;
    Json inner = Json::object();
    std::visit(Overloaded{
                   [&](const R::badgeResponse& r) { inner[stringValue(R::BadgeResponseCodingKeys::badges)] = encodeJson(r.badges); },
                   [&](const R::menuAction& r) { inner[stringValue(R::MenuActionCodingKeys::element)] = encodeJson(r.element); },
                   [&](const R::badge& r) { inner[stringValue(R::BadgeCodingKeys::url)] = encodeJson(r.url); },
                   [&](const R::menuForKind& r) {
                       using K = R::MenuForKindCodingKeys;
                       // The URL is the one field of a request that may be missing. An empty
                       // selection, by contrast, is still written, as an empty array, because the
                       // decoder requires that key.
                       if (r.url) inner[stringValue(K::url)] = encodeJson(*r.url);
                       inner[stringValue(K::selectedItems)] = encodeJson(r.selectedItems);
                       inner[stringValue(K::menuKind)] = encodeJson(r.menuKind);
                   },
                   [&](const R::syncFolder& r) { inner[stringValue(R::SyncFolderCodingKeys::urls)] = encodeJson(r.urls); },
                   [&](const R::menuElements& r) { inner[stringValue(R::MenuElementsCodingKeys::elements)] = encodeJson(r.elements); },
                   [&](const R::projectsFolder& r) { inner[stringValue(R::ProjectsFolderCodingKeys::url)] = encodeJson(r.url); },
                   [&](const R::syncDocument& r) { inner[stringValue(R::SyncDocumentCodingKeys::url)] = encodeJson(r.url); },
                   [&](const R::updateDocuments& r) { inner[stringValue(R::UpdateDocumentsCodingKeys::documents)] = encodeJson(r.documents); },
                   [](const R::requestOpenDocuments&) {},
                   [&](const R::userLogin& r) { inner[stringValue(R::UserLoginCodingKeys::loggedIn)] = r.loggedIn; },
                   [&](const R::closeDocument& r) { inner[stringValue(R::CloseDocumentCodingKeys::url)] = encodeJson(r.url); },
                   [&](const R::reloadDocument& r) { inner[stringValue(R::ReloadDocumentCodingKeys::url)] = encodeJson(r.url); },
               },
               request.value);
    Json out = Json::object();
    // This name is all the receiver has to tell the requests apart; it has to equal the CodingKeys
    // text that the decoder looks up.
    out[request.caseName()] = std::move(inner);
    return out;
}

// Finds the case from the object's key, then reads its fields from the object beneath. Lists are
// decoded element by element through the overloads above, so one bad element fails the whole
// request.
RequestCommands decodeJson(const Decoder& d, Tag<RequestCommands>) {
    using R = RequestCommands;
    using K = R::CodingKeys;
    const auto& names = fundix::caseTextTable<K>.texts;
    // The returned position is used directly as an enumerator, so the table's texts have to stand
    // in the order of the CodingKeys values.
    const auto key = static_cast<K>(decodeCaseKey(d, names.data(), names.size(), "RequestCommands"));
    Decoder c = caseObject(d, stringValue(key));
    // Leaving out a default label keeps the compiler's warning for unhandled enumerators. A key
    // added without a label would end up in the reloadDocument return below.
    switch (key) {
    case K::badgeResponse: return R::badgeResponse{c.decode<std::vector<BadgeItem>>(stringValue(R::BadgeResponseCodingKeys::badges))};
    // The element goes through the menu decoder, so its limit on sub-menu depth applies to
    // requests too.
    case K::menuAction: return R::menuAction{c.decode<MenuElement>(stringValue(R::MenuActionCodingKeys::element))};
    case K::badge: return R::badge{c.decode<URL>(stringValue(R::BadgeCodingKeys::url))};
    case K::menuForKind: {
        using M = R::MenuForKindCodingKeys;
        auto url = c.decodeIfPresent<URL>(stringValue(M::url));
        auto selected = c.decode<std::vector<URL>>(stringValue(M::selectedItems));
        return R::menuForKind{std::move(url), std::move(selected), c.decode<FIMenuKind>(stringValue(M::menuKind))};
    }
    case K::syncFolder: return R::syncFolder{c.decode<std::vector<URL>>(stringValue(R::SyncFolderCodingKeys::urls))};
    case K::menuElements: return R::menuElements{c.decode<std::vector<MenuElement>>(stringValue(R::MenuElementsCodingKeys::elements))};
    case K::projectsFolder: return R::projectsFolder{c.decode<URL>(stringValue(R::ProjectsFolderCodingKeys::url))};
    case K::syncDocument: return R::syncDocument{c.decode<URL>(stringValue(R::SyncDocumentCodingKeys::url))};
    case K::updateDocuments:
        return R::updateDocuments{c.decode<std::vector<OpenDocument>>(stringValue(R::UpdateDocumentsCodingKeys::documents))};
    // Carries nothing to read, but caseObject has already been called on its value, as for the
    // other cases.
    case K::requestOpenDocuments: return R::requestOpenDocuments{};
    case K::userLogin: return R::userLogin{c.decode<bool>(stringValue(R::UserLoginCodingKeys::loggedIn))};
    case K::closeDocument: return R::closeDocument{c.decode<URL>(stringValue(R::CloseDocumentCodingKeys::url))};
    case K::reloadDocument: break;
    }
    // Stands after the switch so that every path returns a request; only reloadDocument is meant
    // to break out to it.
    return R::reloadDocument{c.decode<URL>(stringValue(R::ReloadDocumentCodingKeys::url))};
}

}  // namespace tesseloverlay
