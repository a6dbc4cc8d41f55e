// The application state's persisted form, its routing records and the equality of screens and alerts.

#include <gtest/gtest.h>

#include <fundix/Coding.h>
#include <marbrel/AppAction.h>
#include <marbrel/AppState.h>

namespace app_state_tests {

using marbrel::AppState;

}  // namespace app_state_tests

TEST(AppState, ANewStateEncodesItsThreeSwitchesAsNullAndEveryModelAsAnObject) {
    using namespace app_state_tests;
    auto json = fundix::toJson(AppState{});
    EXPECT_TRUE(json.at("oauth").is_null());
    EXPECT_TRUE(json.at("providers").is_null());
    EXPECT_TRUE(json.at("uploadsDiffsWithCommit").is_null());
    for (const char* key : {"fs", "info", "2way", "3way", "fast", "heads", "downloads"}) EXPECT_EQ(json.at(key), fundix::Json::object()) << key;
    EXPECT_TRUE(json.contains("users"));
}
