// The key sets of the port's messages: their texts in order, their construction from a text, and the
// keys the coders write (key order carries no meaning on the wire, so keys compare as sets).
#include <tesseloverlay/RequestCommands.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "KeySetRows.h"

namespace key_set_tests {

using namespace tesseloverlay;
using testsupport::caseTextsOf;
using testsupport::keySetRow;
using R = RequestCommands;
using E = MenuElement;

std::vector<std::string> sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return sorted(keys);
}

TEST(PortKeySets, TextsInOrderAndOnlyTheExactTextMakesAKey) {
    const testsupport::KeySetRow rows[] = {
        keySetRow<R::CodingKeys>("RequestCommands.CodingKeys",
                                 {"badgeResponse", "menuAction", "badge", "menuForKind", "syncFolder", "menuElements", "projectsFolder",
                                  "syncDocument", "updateDocuments", "requestOpenDocuments", "userLogin", "closeDocument", "reloadDocument"}),
        keySetRow<R::BadgeResponseCodingKeys>("BadgeResponseCodingKeys", {"badges"}),
        keySetRow<R::MenuActionCodingKeys>("MenuActionCodingKeys", {"element"}),
        keySetRow<R::BadgeCodingKeys>("BadgeCodingKeys", {"url"}),
        keySetRow<R::MenuForKindCodingKeys>("MenuForKindCodingKeys", {"url", "selectedItems", "menuKind"}),
        keySetRow<R::SyncFolderCodingKeys>("SyncFolderCodingKeys", {"urls"}),
        keySetRow<R::MenuElementsCodingKeys>("MenuElementsCodingKeys", {"elements"}),
        keySetRow<R::ProjectsFolderCodingKeys>("ProjectsFolderCodingKeys", {"url"}),
        keySetRow<R::SyncDocumentCodingKeys>("SyncDocumentCodingKeys", {"url"}),
        keySetRow<R::UpdateDocumentsCodingKeys>("UpdateDocumentsCodingKeys", {"documents"}),
        keySetRow<R::RequestOpenDocumentsCodingKeys>("RequestOpenDocumentsCodingKeys", {}),
        keySetRow<R::UserLoginCodingKeys>("UserLoginCodingKeys", {"loggedIn"}),
        keySetRow<R::CloseDocumentCodingKeys>("CloseDocumentCodingKeys", {"url"}),
        keySetRow<R::ReloadDocumentCodingKeys>("ReloadDocumentCodingKeys", {"url"}),
        keySetRow<BadgeItem::CodingKeys>("BadgeItem.CodingKeys", {"url", "badge", "branchName", "projectName"}),
        keySetRow<OpenDocument::CodingKeys>("OpenDocument.CodingKeys", {"url", "modified"}),
        keySetRow<E::CodingKeys>("MenuElement.CodingKeys", {"newProject", "newSketchFile", "openProjectDashboard", "shareProject",
                                                            "showProjectHistory", "showFileHistory", "removeProject", "sync", "branch",
                                                            "discardChanges", "simple", "report"}),
        keySetRow<E::NewProjectCodingKeys>("NewProjectCodingKeys", {}),
        keySetRow<E::NewSketchFileCodingKeys>("NewSketchFileCodingKeys", {"url"}),
        keySetRow<E::OpenProjectDashboardCodingKeys>("OpenProjectDashboardCodingKeys", {"title", "remoteId"}),
        keySetRow<E::ShareProjectCodingKeys>("ShareProjectCodingKeys", {"remoteId"}),
        keySetRow<E::ShowProjectHistoryCodingKeys>("ShowProjectHistoryCodingKeys", {"url"}),
        keySetRow<E::ShowFileHistoryCodingKeys>("ShowFileHistoryCodingKeys", {"url"}),
        keySetRow<E::RemoveProjectCodingKeys>("RemoveProjectCodingKeys", {"localId"}),
        keySetRow<E::SyncCodingKeys>("SyncCodingKeys", {"title", "localId"}),
        keySetRow<E::BranchCodingKeys>("BranchCodingKeys", {"title", "localId", "gitName"}),
        keySetRow<E::DiscardChangesCodingKeys>("DiscardChangesCodingKeys", {"urls", "confirmation"}),
        keySetRow<E::SimpleCodingKeys>("SimpleCodingKeys", {"title", "subItems"}),
        keySetRow<E::ReportCodingKeys>("ReportCodingKeys", {"urls"}),
    };
    for (const auto& row : rows) testsupport::checkKeySet(row);
}

// One value of a case with every optional value present: its one outer key and the keys inside.
struct Coded {
    const char* name;
    Json encoded;
    std::string_view outer;
    std::vector<std::string> inner;
};

void checkCoded(const Coded& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keysOf(c.encoded), std::vector<std::string>{std::string(c.outer)});
    ASSERT_TRUE(c.encoded.contains(c.outer));
    EXPECT_EQ(keysOf(c.encoded.at(std::string(c.outer))), sorted(c.inner));
}

TEST(PortKeySets, TheRequestCodersWriteExactlyTheKeysOfTheirSets) {
    const URL file = *URL::fileURL("/p/a.sketch");
    const BadgeItem badge{file, Badge::conflict, "main", "P"};
    const OpenDocument document{file, true};
    using K = R::CodingKeys;
    auto coded = [](const char* name, const RequestCommands& request, K key, std::vector<std::string> inner) {
        return Coded{name, encodeJson(request), fundix::stringValue(key), std::move(inner)};
    };
    const Coded cases[] = {
        coded("badgeResponse", R::badgeResponse{{badge}}, K::badgeResponse, caseTextsOf<R::BadgeResponseCodingKeys>()),
        coded("menuAction", R::menuAction{E::newProject{}}, K::menuAction, caseTextsOf<R::MenuActionCodingKeys>()),
        coded("badge", R::badge{file}, K::badge, caseTextsOf<R::BadgeCodingKeys>()),
        coded("menuForKind", R::menuForKind{file, {file}, FIMenuKind::toolbarItemMenu}, K::menuForKind, caseTextsOf<R::MenuForKindCodingKeys>()),
        coded("syncFolder", R::syncFolder{{file}}, K::syncFolder, caseTextsOf<R::SyncFolderCodingKeys>()),
        coded("menuElements", R::menuElements{{E::newProject{}}}, K::menuElements, caseTextsOf<R::MenuElementsCodingKeys>()),
        coded("projectsFolder", R::projectsFolder{file}, K::projectsFolder, caseTextsOf<R::ProjectsFolderCodingKeys>()),
        coded("syncDocument", R::syncDocument{file}, K::syncDocument, caseTextsOf<R::SyncDocumentCodingKeys>()),
        coded("updateDocuments", R::updateDocuments{{document}}, K::updateDocuments, caseTextsOf<R::UpdateDocumentsCodingKeys>()),
        coded("requestOpenDocuments", R::requestOpenDocuments{}, K::requestOpenDocuments, caseTextsOf<R::RequestOpenDocumentsCodingKeys>()),
        coded("userLogin", R::userLogin{true}, K::userLogin, caseTextsOf<R::UserLoginCodingKeys>()),
        coded("closeDocument", R::closeDocument{file}, K::closeDocument, caseTextsOf<R::CloseDocumentCodingKeys>()),
        coded("reloadDocument", R::reloadDocument{file}, K::reloadDocument, caseTextsOf<R::ReloadDocumentCodingKeys>()),
    };
    ASSERT_EQ(std::size(cases), fundix::caseTextTable<K>.texts.size()) << "one row per case";
    for (const auto& c : cases) checkCoded(c);
    EXPECT_EQ(keysOf(encodeJson(badge)), sorted(caseTextsOf<BadgeItem::CodingKeys>()));
    EXPECT_EQ(keysOf(encodeJson(document)), sorted(caseTextsOf<OpenDocument::CodingKeys>()));
}

TEST(PortKeySets, TheMenuCodersWriteExactlyTheKeysOfTheirSets) {
    const URL file = *URL::fileURL("/p/a.sketch");
    using K = E::CodingKeys;
    auto coded = [](const char* name, const MenuElement& element, K key, std::vector<std::string> inner) {
        return Coded{name, encodeJson(element), fundix::stringValue(key), std::move(inner)};
    };
    const Coded cases[] = {
        coded("newProject", E::newProject{}, K::newProject, caseTextsOf<E::NewProjectCodingKeys>()),
        coded("newSketchFile", E::newSketchFile{file}, K::newSketchFile, caseTextsOf<E::NewSketchFileCodingKeys>()),
        coded("openProjectDashboard", E::openProjectDashboard{"T", "R"}, K::openProjectDashboard, caseTextsOf<E::OpenProjectDashboardCodingKeys>()),
        coded("shareProject", E::shareProject{"R"}, K::shareProject, caseTextsOf<E::ShareProjectCodingKeys>()),
        coded("showProjectHistory", E::showProjectHistory{file}, K::showProjectHistory, caseTextsOf<E::ShowProjectHistoryCodingKeys>()),
        coded("showFileHistory", E::showFileHistory{file}, K::showFileHistory, caseTextsOf<E::ShowFileHistoryCodingKeys>()),
        coded("removeProject", E::removeProject{"L"}, K::removeProject, caseTextsOf<E::RemoveProjectCodingKeys>()),
        coded("sync", E::sync{"T", "L"}, K::sync, caseTextsOf<E::SyncCodingKeys>()),
        coded("branch", E::branch{"T", "L", "main"}, K::branch, caseTextsOf<E::BranchCodingKeys>()),
        coded("discardChanges", E::discardChanges{{file}, true}, K::discardChanges, caseTextsOf<E::DiscardChangesCodingKeys>()),
        coded("simple", E::simple{"T", {E::newProject{}}}, K::simple, caseTextsOf<E::SimpleCodingKeys>()),
        coded("report", E::report{{file}}, K::report, caseTextsOf<E::ReportCodingKeys>()),
    };
    ASSERT_EQ(std::size(cases), fundix::caseTextTable<K>.texts.size()) << "one row per case";
    for (const auto& c : cases) checkCoded(c);
}

}  // namespace key_set_tests
