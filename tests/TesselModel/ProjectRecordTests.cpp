#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <unordered_set>

#include <tesselmodel/ProjectOwner.h>
#include <tesselmodel/ProjectProblem.h>
#include <tesselmodel/ProviderProject.h>
#include <tesselmodel/RemoteProject.h>
#include <tesselmodel/VCSProvider.h>

#include "AssertCapture.h"
#include "ModelTestSupport.h"

namespace project_record_tests {

using namespace tessel;
using modeltest::decodingFailure;
using modeltest::json;
using Kind = fundix::DecodingError::Kind;

TEST(VCSProvider, RawValuesAreExact) {
    EXPECT_EQ(fundix::toJson(VCSProvider::azure), json(R"("vsts")"));
    EXPECT_EQ(fundix::fromJson<VCSProvider>(json(R"("vsts")")), VCSProvider::azure);
    for (auto text : {"azure", "GitHub", "Tessel", ""}) EXPECT_EQ(fromRawValue<VCSProvider>(text), std::nullopt) << text;
    EXPECT_EQ(decodingFailure<VCSProvider>(R"("azure")"), Kind::dataCorrupted);
    EXPECT_EQ(decodingFailure<VCSProvider>("3"), Kind::typeMismatch);
    EXPECT_EQ(group(VCSProvider::bbserver), "Bitbucket");
    EXPECT_EQ(displayName(VCSProvider::bbserver), "Bitbucket Server");
    EXPECT_EQ(displayImageName(VCSProvider::gitlabonprem), "gitlab_as_login_provider");
    EXPECT_EQ(allVCSProviders.front(), VCSProvider::tessel);
    EXPECT_EQ(allVCSProviders.back(), VCSProvider::gitlabonprem);
}

// Every provider's picture is a file the installation holds: five drawings for the five families,
// a self-hosted variant showing the image of its cloud sibling.
TEST(VCSProvider, EveryProviderHasItsImage) {
    testsupport::AssertCapture capture;
    std::set<std::filesystem::path> files;
    for (auto provider : allVCSProviders) {
        SCOPED_TRACE(rawValue(provider));
        const auto image = displayImage(provider);
        EXPECT_EQ(image.name, displayImageName(provider));
        EXPECT_EQ(image.file.filename(), image.name + ".svg");
        std::ifstream in(image.file);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find("<svg"), std::string::npos);
        files.insert(image.file);
    }
    EXPECT_EQ(files.size(), 5u);
    EXPECT_EQ(displayImage(VCSProvider::gitlabonprem), displayImage(VCSProvider::gitlab));
    EXPECT_EQ(displayImage(VCSProvider::bbserver).name, "bitbucket_as_login_provider");
    EXPECT_TRUE(capture.failures().empty());
}

TEST(ProjectOwner, JsonAndEquality) {
    ProjectOwner team{Username("t"), UserType::team, "Team"};
    EXPECT_EQ(modeltest::roundTrip(team), json(R"({"username":"t","type":"team","name":"Team"})"));
    EXPECT_EQ(decodingFailure<ProjectOwner>(R"({"username":"t","type":"org","name":""})"), Kind::dataCorrupted);
    EXPECT_EQ(ProjectOwner::empty(), (ProjectOwner{Username(""), UserType::user, ""}));
    EXPECT_NE(team, (ProjectOwner{Username("t"), UserType::team, "Other"}));
    EXPECT_TRUE(allowsSharing(Privilege::maintainer));
    EXPECT_FALSE(allowsSharing(Privilege::developer));
    EXPECT_EQ(fromRawValue<Privilege>("Admin"), std::nullopt);
}

TEST(ProviderProject, IdFallsBackToExtId) {
    struct Case {
        const char* json;
        std::optional<std::string> id;  // none: decoding fails
    } cases[] = {
        {R"({"name":"n","id":"a","extId":"b"})", "a"},
        {R"({"name":"n","extId":"b"})", "b"},
        {R"({"name":"n","id":3,"extId":"b"})", "b"},
        {R"({"name":"n","id":3})", std::nullopt},
        {R"({"name":"n"})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = fundix::Decoder(json(c.json)).attempt<ProviderProject>();
        EXPECT_EQ(p ? std::optional(p->id.rawValue) : std::nullopt, c.id) << c.json;
    }
    auto fromExt = fundix::fromJson<ProviderProject>(json(R"({"name":"n","extId":"b"})"));
    EXPECT_EQ(fundix::toJson(fromExt), json(R"({"name":"n","id":"b"})"));
    EXPECT_EQ(ProviderProject::newProjectPlaceholder(),
              (ProviderProject{"other", ProviderProject::Id("io.kelvane.tessel.ProviderProject.placeholder")}));
}

TEST(ProjectProblem, BitsAndJson) {
    EXPECT_TRUE(ProjectProblem::inTrash().contains(ProjectProblem::invalidLocation()));
    EXPECT_FALSE(ProjectProblem::invalidLocation().contains(ProjectProblem::inTrash()));
    EXPECT_EQ(ProjectProblem::inTrash().subtracting(ProjectProblem::invalidLocation()).rawValue, 8);
    EXPECT_EQ(fundix::toJson(ProjectProblem::of({ProjectProblem::missing(), ProjectProblem::deletedRemotely()})), json("18"));
    EXPECT_EQ(fundix::fromJson<ProjectProblem>(json("7")),
              ProjectProblem::of({ProjectProblem::deletedLocally(), ProjectProblem::missing(), ProjectProblem::invalidLocation()}));
    EXPECT_TRUE(fundix::fromJson<ProjectProblem>(json("0")).isEmpty());
}

// The in-place forms agree with the plain ones, and the member operations tell which bits were set:
// `inTrash` shares its `invalidLocation` bit, bit 3 has no name and survives every operation.
TEST(ProjectProblem, InPlaceFormsAndMemberOperations) {
    const ProjectProblem trash = ProjectProblem::inTrash(), invalid = ProjectProblem::invalidLocation();
    const ProjectProblem start{8 | 2};  // the unnamed bit 3 and `missing`
    struct Case {
        const char* name;
        void (ProjectProblem::*inPlace)(ProjectProblem);
        ProjectProblem (ProjectProblem::*plain)(ProjectProblem) const;
        std::int64_t expected;
    } cases[] = {
        {"union", &ProjectProblem::formUnion, &ProjectProblem::united, 14},
        {"intersection", &ProjectProblem::formIntersection, &ProjectProblem::intersection, 8},
        {"symmetric difference", &ProjectProblem::formSymmetricDifference, &ProjectProblem::symmetricDifference, 6},
        {"subtracting", &ProjectProblem::subtract, &ProjectProblem::subtracting, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectProblem set = start;
        (set.*c.inPlace)(trash);
        EXPECT_EQ(set.rawValue, c.expected);
        EXPECT_EQ(set, (start.*c.plain)(trash));
    }

    ProjectProblem set = invalid;
    EXPECT_EQ(set.update(trash), invalid);  // the bit already set
    EXPECT_EQ(set, trash);
    EXPECT_EQ(set.update(ProjectProblem::missing()), std::nullopt);
    EXPECT_EQ(set.rawValue, 14);

    auto again = set.insert(invalid);
    EXPECT_FALSE(again.inserted);
    EXPECT_EQ(again.memberAfterInsert, invalid);
    auto added = set.insert(ProjectProblem::of({ProjectProblem::deletedLocally(), ProjectProblem::missing()}));
    EXPECT_TRUE(added.inserted);
    EXPECT_EQ(set.rawValue, 15);

    EXPECT_EQ(set.remove(ProjectProblem::deletedRemotely()), std::nullopt);
    EXPECT_EQ(set.remove(trash), trash);
    EXPECT_EQ(set.rawValue, 3);
}

TEST(FetchError, JsonAndEquality) {
    FetchError e(FetchError::Kind::transport, "boom");
    EXPECT_EQ(modeltest::roundTrip(e), json(R"({"kind":"git","descr":"boom"})"));
    EXPECT_EQ(decodingFailure<FetchError>(R"({"kind":"inet"})"), Kind::keyNotFound);
    EXPECT_EQ(decodingFailure<FetchError>(R"({"kind":"net","descr":""})"), Kind::dataCorrupted);
    EXPECT_NE(e, FetchError(FetchError::Kind::transport, "Boom"));
    EXPECT_EQ(fundix::Error(e).description(), "boom");
}

TEST(RemoteProject, RequiredKeysOnlyAndEquality) {
    auto minimal = json(R"({"id":"r","name":"n","url":"https://x/p","fullName":"f","isPrivate":true,"provider":"github"})");
    auto p = fundix::fromJson<_RemoteProject>(json(R"({"fullName":"f","isPrivate":true,"provider":"github","extra":1,
        "id":"r","name":"n","url":"https://x/p","mainBranch":null})"));
    EXPECT_EQ(fundix::toJson(p), minimal);

    auto other = p;
    other.updatedAt = fundix::Date(5);
    EXPECT_NE(other, p);
    other = p;
    other.mainBranch = RemoteProjectBranch{"main"};
    EXPECT_NE(std::hash<_RemoteProject>{}(other), std::hash<_RemoteProject>{}(p));
    EXPECT_EQ(std::hash<_RemoteProject>{}(fundix::fromJson<_RemoteProject>(minimal)), std::hash<_RemoteProject>{}(p));

    auto full = json(R"({"id":"r","name":"n","user":{"id":"u","name":"U","email":"e","type":"user"},
        "owner":{"username":"o","type":"group","name":"O"},"description":"d","url":"https://x/p",
        "relativeUrl":"https://x/r","htmlUrl":"https://x/h","httpUrl":"https://x/g.git","mainBranch":{"name":"main"},
        "fullName":"f","createdAt":1.5,"updatedAt":2,"isPrivate":false,"provider":"vsts","extId":"e",
        "privilege":"admin","project":{"name":"pp","id":"9"}})");
    EXPECT_EQ(modeltest::roundTrip(fundix::fromJson<_RemoteProject>(full)), full);

    EXPECT_EQ(decodingFailure<_RemoteProject>(R"({"id":"r","name":"n","url":"https://x/p","fullName":"f","provider":"github"})"),
              Kind::keyNotFound);
    EXPECT_EQ(decodingFailure<_RemoteProject>(R"({"id":"r","name":"n","url":"https://x/p","fullName":"f","isPrivate":null,"provider":"github"})"),
              Kind::valueNotFound);
    EXPECT_EQ(decodingFailure<_RemoteProject>(R"({"id":"r","name":"n","url":"https://x/p","fullName":"f","isPrivate":true,"provider":"github","mainBranch":{}})"),
              Kind::keyNotFound);
}

// Owners and branches are keys of hash tables of their own; a remote project hashes them by those
// hashes, so equal records stay equal in a table whatever holds them.
TEST(RemoteProject, OwnersAndBranchesHashAsTheyCompare) {
    const ProjectOwner owner{Username("a"), UserType::team, "b"};
    const ProjectOwner differing[] = {{Username("b"), UserType::team, "a"},  // the same texts, other fields
                                      {Username("a"), UserType::group, "b"},
                                      {Username("a"), UserType::team, "B"}};
    std::unordered_set<ProjectOwner> owners{owner, ProjectOwner{Username("a"), UserType::team, "b"}};
    EXPECT_EQ(owners.size(), 1u);
    for (const auto& o : differing) {
        EXPECT_NE(std::hash<ProjectOwner>{}(o), std::hash<ProjectOwner>{}(owner)) << o.username.rawValue << " " << o.name;
        owners.insert(o);
    }
    EXPECT_EQ(owners.size(), 4u);
    EXPECT_EQ(std::hash<ProjectOwner>{}(ProjectOwner::empty()), std::hash<ProjectOwner>{}(ProjectOwner{Username(""), UserType::user, ""}));

    std::unordered_set<RemoteProjectBranch> branches{{"main"}, {"main"}, {"develop"}};
    EXPECT_EQ(branches.size(), 2u);
    EXPECT_EQ(std::hash<RemoteProjectBranch>{}({"main"}), std::hash<std::string>{}("main"));

    auto withOwner = fundix::fromJson<_RemoteProject>(
        json(R"({"id":"r","name":"n","url":"https://x/p","fullName":"f","isPrivate":true,"provider":"github","owner":{"username":"a","type":"team","name":"b"}})"));
    auto renamedOwner = withOwner;
    renamedOwner.owner->name = "B";
    EXPECT_NE(std::hash<_RemoteProject>{}(renamedOwner), std::hash<_RemoteProject>{}(withOwner));
    EXPECT_EQ(std::hash<_RemoteProject>{}(withOwner), std::hash<_RemoteProject>{}(_RemoteProject(withOwner)));
}

}  // namespace project_record_tests
