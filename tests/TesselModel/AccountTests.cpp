/*
 * Fixes the JSON form of accounts, their provider profiles, users and workspace owners, together
 * with the rules for missing or bad input. Most tests build a value or read one from JSON, then
 * compare the written JSON or the kind of decoding error. Strictness differs by place: a bad
 * profile fails everything around it, while a bad workspace owner is dropped and its user still
 * reads. The user tests also cover how the factory picks an id and how a shared empty value stays
 * unchanged when a copy of it is edited.
 */
#include <gtest/gtest.h>

#include <tesselmodel/Account.h>
#include <tesselmodel/TesselUser.h>
#include <tesselmodel/User.h>

#include "ModelTestSupport.h"

namespace account_tests {

using namespace tessel;
using modeltest::decodingFailure;
using modeltest::json;
using Kind = fundix::DecodingError::Kind;

namespace {
// The middle field stays unset and must not appear in JSON: profile("a@x") is written with just
// the email and the username u.
UserProfile profile(std::string email) { return {std::move(email), std::nullopt, Username("u")}; }
}  // namespace

// Two separate rules meet here. The azure member is written under the key "vsts", and the list of
// provided profiles has a fixed order: azure is set first below, yet comes second.
TEST(Profiles, AzureIsCodedUnderVstsAndListedAfterGitHubEnterprise) {
    Profiles p;
    p.azure = profile("a@x");
    p.githubenterprise = profile("g@x");
    EXPECT_EQ(fundix::toJson(p), json(R"({"vsts":{"email":"a@x","username":"u"},
                                          "githubenterprise":{"email":"g@x","username":"u"}})"));
    auto provided = p.providedProfiles();
    // Stops the test on a wrong size, since the next lines index into the list.
    ASSERT_EQ(provided.size(), 2u);
    EXPECT_EQ(provided[0].provider, VCSProvider::githubenterprise);
    EXPECT_EQ(provided[1].provider, VCSProvider::azure);

    // The key "azure" is not the one the member is read from, so it is passed over without an
    // error, and a null github counts as absent. Both together leave an empty Profiles.
    auto decoded = fundix::fromJson<Profiles>(json(R"({"azure":{"email":"a","username":"u"},"github":null})"));
    EXPECT_EQ(decoded, Profiles());
    EXPECT_EQ(fundix::toJson(Profiles()), json("{}"));
}

// The tessel profile is complete, but gitlab lacks its username. The error must reach the caller
// instead of leaving gitlab unset, or a damaged account would look like one without that provider.
TEST(Profiles, OneBadProfileFailsTheWhole) {
    EXPECT_EQ(decodingFailure<Profiles>(R"({"tessel":{"email":"a","username":"u"},"gitlab":{"email":"b"}})"),
              Kind::keyNotFound);
    EXPECT_EQ(decodingFailure<Profiles>(R"([])"), Kind::typeMismatch);
}

TEST(Account, JsonForm) {
    // The display name is read from "displayName", so the "name" given here is ignored and must
    // not come back on writing.
    auto a = fundix::fromJson<Account>(json(R"({"id":"u1","email":"e","name":"ignored","profiles":{}})"));
    EXPECT_EQ(a.name, std::nullopt);
    EXPECT_EQ(fundix::toJson(a), json(R"({"id":"u1","email":"e","profiles":{}})"));
    // Unset optional fields are left out, but id, email and profiles are written even when empty,
    // because reading requires them.
    EXPECT_EQ(fundix::toJson(Account::empty()), json(R"({"id":"","email":"","profiles":{}})"));

    Account full{UserId("u"), "e", "Name", fundix::URL::parse("https://x/a.png"), {}};
    EXPECT_EQ(modeltest::roundTrip(full), json(R"({"id":"u","email":"e","displayName":"Name",
                                                  "avatar":"https://x/a.png","profiles":{}})"));
}

TEST(Account, DecodingFailures) {
    struct Case {
        const char* name;
        const char* json;
        Kind kind;
    } cases[] = {
        {"no profiles", R"({"id":"u","email":"e"})", Kind::keyNotFound},
        {"null email", R"({"id":"u","email":null,"profiles":{}})", Kind::valueNotFound},
        {"empty avatar", R"({"id":"u","email":"e","avatar":"","profiles":{}})", Kind::dataCorrupted},
        {"numeric id", R"({"id":1,"email":"e","profiles":{}})", Kind::typeMismatch},
    };
    for (const auto& c : cases) EXPECT_EQ(decodingFailure<Account>(c.json), c.kind) << c.name;
    // No error is expected here: a null avatar means none. It differs from the empty string in the
    // table, which is present but is no URL, and from a null email, which is not optional.
    EXPECT_EQ(decodingFailure<Account>(R"({"id":"u","email":"e","avatar":null,"profiles":{}})"), std::nullopt);
}

TEST(User, FactoryTakesTheAccountIdOnlyWithoutAnId) {
    Account account{UserId("A"), "a@x", std::nullopt, std::nullopt, {}};
    EXPECT_EQ(makeUser(std::nullopt, account, std::nullopt, std::nullopt)->id(), UserId("A"));
    EXPECT_EQ(makeUser(UserId("B"), account, std::nullopt, std::nullopt)->id(), UserId("B"));
    // An empty id still counts as given. The account's id A steps in for nullopt alone, so a test
    // for emptiness in the factory would break this line.
    EXPECT_EQ(makeUser(UserId::empty(), account, std::nullopt, std::nullopt)->id(), UserId::empty());
    // This account has neither a name nor a profile, and its email serves as the username.
    EXPECT_EQ(username(makeUser(std::nullopt, account, std::nullopt, std::nullopt)), Username("a@x"));
}

TEST(User, JsonFormAndEmptyBox) {
    // The third argument is unset and leaves no key, whereas false is written out, so a refusal
    // stays distinct from an unknown answer.
    auto user = makeUser(std::nullopt, Account::empty(), std::nullopt, false);
    EXPECT_EQ(fundix::toJson(user), json(R"({"id":"","account":{"id":"","email":"","profiles":{}},
                                             "canCreatePersonalProjects":false})"));
    // Reading has no fallback to the account's id as the factory does: the user's own id must be
    // there even when the account has one.
    EXPECT_EQ(decodingFailure<_User>(R"({"account":{"id":"u","email":"","profiles":{}}})"), Kind::keyNotFound);
    EXPECT_EQ(decodingFailure<_User>(R"({"id":"u","account":{"id":"u","email":"","profiles":{}},"sloURL":"::"})"),
              Kind::dataCorrupted);

    const auto& empty = fundix::Box<_User>::empty();
    // Both calls must hand out the same storage, not two equal values.
    EXPECT_TRUE(empty.sharesValue(fundix::Box<_User>::empty()));
    auto copy = empty;
    // Editing the copy has to detach it first. If it wrote through to the shared storage, each
    // holder of the empty user would suddenly see account x.
    copy.mutate().account = Account{UserId("x"), "x", std::nullopt, std::nullopt, {}};
    EXPECT_EQ(fundix::Box<_User>::empty()->account, Account::empty());
}

// Owners nest: w is owned by o, which is itself a workspace owned by p. The innermost has no
// "type" and reads as a person.
TEST(TesselUser, WorkspaceOwnersNestAndAreAbsorbedWhenBad) {
    auto ws = fundix::fromJson<TesselUser>(json(R"({"id":"w","name":"W","email":"w@x","type":"workspace",
        "user":{"id":"o","name":"O","email":"o@x","type":"workspace","user":{"id":"p","name":"P","email":"p"}}})"));
    ASSERT_TRUE(ws.type.isWorkspace());
    ASSERT_NE(ws.type.owner(), nullptr);
    ASSERT_NE(ws.type.owner()->type.owner(), nullptr);
    EXPECT_EQ(ws.type.owner()->type.owner()->id, UserId("p"));
    EXPECT_EQ(modeltest::roundTrip(ws), fundix::toJson(ws));

    // The owner lacks name and email, so it cannot be read. The workspace survives with a null
    // owner, which callers must therefore expect even when isWorkspace() is true.
    auto noOwner = fundix::fromJson<TesselUser>(json(R"({"id":"w","name":"W","email":"w@x","type":"workspace","user":{"id":"o"}})"));
    EXPECT_EQ(noOwner.type.owner(), nullptr);
    EXPECT_EQ(noOwner, ws);  // owners take no part
    // Without a type the user is a person, and the "user" entry is ignored even though it is
    // complete. Writing adds the type explicitly.
    auto person = fundix::fromJson<TesselUser>(json(R"({"id":"u","name":"U","email":"","user":{"id":"o","name":"","email":""}})"));
    EXPECT_EQ(fundix::toJson(person), json(R"({"id":"u","name":"U","email":"","type":"user"})"));
    EXPECT_EQ(decodingFailure<TesselUser>(R"({"id":"u","name":"U","email":"","type":"Workspace"})"), Kind::dataCorrupted);
}

}  // namespace account_tests
