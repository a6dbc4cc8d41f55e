/*
 * Checks how a workspace's access entry is decoded: the user is required, while an unusable role
 * is reported through an assertion and read as unknown. Each test sets up its assertion capture
 * before decoding, because the reports are part of what is compared. The last test covers the user
 * type, whose equality and hash leave out the nested user.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include <tesselmodel/TesselUser.h>

#include "AssertCapture.h"
#include "ModelTestSupport.h"

namespace workspace_access_tests {

using tessel::WorkspaceAccess;
using Role = WorkspaceAccess::Role;
using modeltest::decodingFailure;
using modeltest::json;

// The role member is pasted in verbatim after the user object, so it must bring its own leading
// comma; an empty text gives an object with no role at all.
std::string accessJson(const std::string& roleMember) {
    return R"({"user":{"id":"w","name":"W","email":"w@x","type":"workspace"})" + roleMember + "}";
}

TEST(WorkspaceAccess, RolesReadByTheirExactRawValues) {
    struct Case {
        const char* role;
        Role expected;
    };
    // Several raw values differ from their enumerators: "access-user" is designer, "access-writer"
    // is commentator and "access-reader" is viewer. The unknown role has a raw value of its own,
    // which is therefore read without a report.
    const Case cases[] = {
        {"access-owner", Role::owner},       {"access-admin", Role::admin},
        {"access-user", Role::designer},     {"access-writer", Role::commentator},
        {"access-reader", Role::viewer},     {"io.kelvane.tessel-unknown-user-role-in-workspace", Role::unknown},
    };
    // One capture spans all the cases and is checked after the loop, so a report from any decoding
    // or re-decoding fails the test.
    testsupport::AssertCapture asserts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        auto access = fundix::fromJson<WorkspaceAccess>(json(accessJson(std::string(R"(,"role":")") + c.role + "\"")));
        EXPECT_EQ(access.role(), c.expected);
        EXPECT_EQ(access.user().id, tessel::UserId("w"));
        // Encoding writes the raw value back, so a second decoding is silent too.
        EXPECT_EQ(fundix::toJson(access)["role"], c.role);
        EXPECT_EQ(fundix::fromJson<WorkspaceAccess>(fundix::toJson(access)), access);
    }
    EXPECT_TRUE(asserts.failures().empty());
    EXPECT_FALSE(tessel::fromRawValue<Role>("Access-Owner"));
    EXPECT_NE(std::hash<Role>{}(Role::designer), std::hash<Role>{}(Role::viewer));
}

TEST(WorkspaceAccess, AnUnexpectedRoleIsReportedOnceAndReadAsUnknown) {
    struct Case {
        const char* name;
        std::string roleMember;
        std::string message;
    };
    // Only a role that is text appears in the message, wrapped as Optional("access-guest"). A
    // number, a null and a missing member all give the same "nil".
    const Case cases[] = {
        {"unknown text", R"(,"role":"access-guest")", R"(Unexpected user role: Optional("access-guest"))"},
        {"missing", "", "Unexpected user role: nil"},
        {"null", R"(,"role":null)", "Unexpected user role: nil"},
        {"not text", R"(,"role":3)", "Unexpected user role: nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case makes the count of one below belong to that case alone.
        testsupport::AssertCapture asserts;
        auto access = fundix::fromJson<WorkspaceAccess>(json(accessJson(c.roleMember)));
        EXPECT_EQ(access.role(), Role::unknown);
        ASSERT_EQ(asserts.failures().size(), 1u);
        EXPECT_EQ(asserts.failures()[0].message, c.message);
        // The report carries the bare file name, without any folders.
        EXPECT_EQ(asserts.failures()[0].file, "TesselUser.cpp");
    }
}

TEST(WorkspaceAccess, WithoutAUserNothingDecodes) {
    testsupport::AssertCapture asserts;
    EXPECT_EQ(decodingFailure<WorkspaceAccess>(R"({"role":"access-owner"})"), fundix::DecodingError::Kind::keyNotFound);
    // Here the user is present but lacks its name, email and type; the failure inside it surfaces
    // with the same kind as a missing user.
    EXPECT_EQ(decodingFailure<WorkspaceAccess>(R"({"user":{"id":"w"},"role":"access-owner"})"),
              fundix::DecodingError::Kind::keyNotFound);
    EXPECT_TRUE(asserts.failures().empty());
}

TEST(TesselUserType, HashesAndComparesByRawValueOnly) {
    // This user carries an owner and the bare type below has none, yet both must compare equal and
    // hash alike.
    auto withOwner = fundix::fromJson<tessel::TesselUser>(
        json(R"({"id":"w","name":"W","email":"w@x","type":"workspace","user":{"id":"o","name":"O","email":"o@x"}})"));
    auto bare = tessel::TesselUserType::workspace(std::nullopt);
    EXPECT_EQ(withOwner.type, bare);
    EXPECT_EQ(std::hash<tessel::TesselUserType>{}(withOwner.type), std::hash<tessel::TesselUserType>{}(bare));
    EXPECT_NE(std::hash<tessel::TesselUserType>{}(bare), std::hash<tessel::TesselUserType>{}(tessel::TesselUserType::user()));
}

}  // namespace workspace_access_tests
