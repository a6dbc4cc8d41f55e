#include <gtest/gtest.h>

#include <tesselmodel/ProjectOwner.h>
#include <tesselmodel/ProjectProblem.h>
#include <tesselmodel/ProviderProject.h>
#include <tesselmodel/RemoteProject.h>
#include <tesselmodel/VCSProvider.h>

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

}  // namespace project_record_tests
