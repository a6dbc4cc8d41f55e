/*
 * Turns menu elements into titles and into JSON and back. An element is written as an object with
 * a single key, the case name, whose value is an object holding that case's fields. Decoding picks
 * the case from that key first and then reads the fields with the same key sets the encoder uses.
 * Sub-menus make both directions recursive, and a per-thread counter bounds the depth when
 * decoding.
 */
#include "tesseloverlay/MenuElement.h"


#include "Overloaded.h"

namespace tesseloverlay {

// Every key written or read is a case of its key set.
using fundix::stringValue;

namespace {

// Depth of `simple` elements being decoded on this thread.
thread_local std::size_t menuNesting = 0;

// Counts one level for as long as it lives. The destructor lowers the count on every way out, a
// thrown exception included, so a failed decode doesn't use up levels for the next one on the same
// thread.
struct NestingGuard {
    NestingGuard() { ++menuNesting; }
    ~NestingGuard() { --menuNesting; }
};

}  // namespace

std::string MenuElement::displayTitle() const {
    // std::visit needs a lambda for each alternative and one common return type. A new alternative
    // therefore doesn't compile until it gets a title here, and every lambda names std::string
    // because some return literals.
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
                // Only a count of exactly one gives the singular; an empty list reads "Files" as
                // well.
                return std::string("Revert Changes in Selected ") + (e.urls.size() == 1 ? "File" : "Files");
            },
            [](const simple& e) -> std::string { return e.title; },
            [](const report&) -> std::string { return "Report"; },
        },
        value);
}

// The lambdas fill `inner` by reference. A case without fields leaves it empty, so newProject
// becomes its case name with an empty object as the value, not a bare string or null.
Json encodeJson(const MenuElement& element) {
    using E = MenuElement;
    Json inner = Json::object();
    std::visit(Overloaded{
                   [](const E::newProject&) {},
                   [&](const E::newSketchFile& e) { inner[stringValue(E::NewSketchFileCodingKeys::url)] = encodeJson(e.url); },
                   [&](const E::openProjectDashboard& e) {
                       using K = E::OpenProjectDashboardCodingKeys;
                       // An absent title is left out rather than written as null. The decoder
                       // reads it as optional, so absence survives the round trip and displayTitle
                       // still falls back to its default text.
                       if (e.title) inner[stringValue(K::title)] = *e.title;
                       inner[stringValue(K::remoteId)] = e.remoteId;
                   },
                   [&](const E::shareProject& e) { inner[stringValue(E::ShareProjectCodingKeys::remoteId)] = e.remoteId; },
                   [&](const E::showProjectHistory& e) { inner[stringValue(E::ShowProjectHistoryCodingKeys::url)] = encodeJson(e.url); },
                   [&](const E::showFileHistory& e) { inner[stringValue(E::ShowFileHistoryCodingKeys::url)] = encodeJson(e.url); },
                   [&](const E::removeProject& e) { inner[stringValue(E::RemoveProjectCodingKeys::localId)] = e.localId; },
                   [&](const E::sync& e) {
                       using K = E::SyncCodingKeys;
                       inner[stringValue(K::title)] = e.title;
                       inner[stringValue(K::localId)] = e.localId;
                   },
                   [&](const E::branch& e) {
                       using K = E::BranchCodingKeys;
                       inner[stringValue(K::title)] = e.title;
                       inner[stringValue(K::localId)] = e.localId;
                       inner[stringValue(K::gitName)] = e.gitName;
                   },
                   [&](const E::discardChanges& e) {
                       using K = E::DiscardChangesCodingKeys;
                       inner[stringValue(K::urls)] = encodeJson(e.urls);
                       inner[stringValue(K::confirmation)] = e.confirmation;
                   },
                   [&](const E::simple& e) {
                       using K = E::SimpleCodingKeys;
                       inner[stringValue(K::title)] = e.title;
                       // Encodes each sub-item through this same function, one nested array per
                       // level. The depth limit is checked only when decoding, so a deeper menu
                       // can be written but not read back.
                       inner[stringValue(K::subItems)] = encodeJson(e.subItems);
                   },
                   [&](const E::report& e) { inner[stringValue(E::ReportCodingKeys::urls)] = encodeJson(e.urls); },
               },
               element.value);
    Json out = Json::object();
    // The decoder finds the case by this name, so caseName() and the CodingKeys texts have to
    // agree for every alternative.
    out[element.caseName()] = std::move(inner);
    return out;
}

// Reverses encodeJson: the case key first, then the fields from the object under it. Each field is
// read with the type the encoder wrote, so a change to a case has to be made in both functions.
MenuElement decodeJson(const Decoder& d, Tag<MenuElement>) {
    using E = MenuElement;
    using K = E::CodingKeys;
    const auto& names = fundix::caseTextTable<K>.texts;
    // The result is cast straight to the enumeration, so the order of the texts in the table has
    // to match the values of the enumerators.
    const auto key = static_cast<K>(decodeCaseKey(d, names.data(), names.size(), "MenuElement"));
    Decoder c = caseObject(d, stringValue(key));
    // There is no default label, which lets a compiler warn about an enumerator that has no case.
    // Without its own label, a new key would reach the report return at the end.
    switch (key) {
    case K::newProject: return E::newProject{};
    case K::newSketchFile: return E::newSketchFile{c.decode<URL>(stringValue(E::NewSketchFileCodingKeys::url))};
    case K::openProjectDashboard: {
        using L = E::OpenProjectDashboardCodingKeys;
        auto title = c.decodeIfPresent<std::string>(stringValue(L::title));
        return E::openProjectDashboard{std::move(title), c.decode<std::string>(stringValue(L::remoteId))};
    }
    case K::shareProject: return E::shareProject{c.decode<std::string>(stringValue(E::ShareProjectCodingKeys::remoteId))};
    case K::showProjectHistory: return E::showProjectHistory{c.decode<URL>(stringValue(E::ShowProjectHistoryCodingKeys::url))};
    case K::showFileHistory: return E::showFileHistory{c.decode<URL>(stringValue(E::ShowFileHistoryCodingKeys::url))};
    case K::removeProject: return E::removeProject{c.decode<std::string>(stringValue(E::RemoveProjectCodingKeys::localId))};
    case K::sync: {
        using L = E::SyncCodingKeys;
        auto title = c.decode<std::string>(stringValue(L::title));
        return E::sync{std::move(title), c.decode<std::string>(stringValue(L::localId))};
    }
    case K::branch: {
        using L = E::BranchCodingKeys;
        auto title = c.decode<std::string>(stringValue(L::title));
        auto localId = c.decode<std::string>(stringValue(L::localId));
        return E::branch{std::move(title), std::move(localId), c.decode<std::string>(stringValue(L::gitName))};
    }
    case K::discardChanges: {
        using L = E::DiscardChangesCodingKeys;
        auto urls = c.decode<std::vector<URL>>(stringValue(L::urls));
        return E::discardChanges{std::move(urls), c.decode<bool>(stringValue(L::confirmation))};
    }
    case K::simple: {
        using L = E::SimpleCodingKeys;
        NestingGuard guard;
        // The guard has already counted this element, so the outermost `simple` is level 1 and
        // exactly maxMenuNesting levels pass. Siblings don't add up, because each one's guard is
        // gone before the next is decoded. The check comes before subItems is read, so the
        // recursion stops here and not one level further down.
        if (menuNesting > maxMenuNesting)
            c.failCorrupted("Sub-menus nest deeper than " + std::to_string(maxMenuNesting) + " levels.");
        auto title = c.decode<std::string>(stringValue(L::title));
        // Decoding the vector comes back to this function for each sub-item while `guard` is still
        // alive; that is what makes the counter measure depth.
        return E::simple{std::move(title), c.decode<std::vector<MenuElement>>(stringValue(L::subItems))};
    }
    case K::report: break;
    }
    // The last case is built outside the switch, so the function ends in a return on every path.
    return E::report{c.decode<std::vector<URL>>(stringValue(E::ReportCodingKeys::urls))};
}

}  // namespace tesseloverlay
