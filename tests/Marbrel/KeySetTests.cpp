#include <algorithm>

#include <gtest/gtest.h>

#include <marbrel/AppAction.h>
#include <marbrel/AppState.h>

#include "KeySetRows.h"

// The application layer's key sets: their texts in order, their construction from a text, the list
// of all cases where one is declared, and the keys the coders write.
namespace key_set_tests {

using fundix::Json;
using marbrel::AppState;
using marbrel::TesselRouting;
using testsupport::caseTextsOf;
using testsupport::keySetRow;

std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(MarbrelKeySets, TextsInOrderAndOnlyTheExactTextMakesAKey) {
    const testsupport::KeySetRow rows[] = {
        keySetRow<AppState::CodingKeys>("AppState.CodingKeys", {"oauth", "providers", "uploadsDiffsWithCommit", "notifications", "fs",
                                                                "info", "fast", "2way", "3way", "heads", "downloads", "ghosts",
                                                                "settings"}),
        keySetRow<TesselRouting::CodingKeys>("TesselRouting.CodingKeys", {"main"}),
    };
    for (const auto& row : rows) testsupport::checkKeySet(row);

    using K = AppState::CodingKeys;
    const std::array<K, 13> all{K::oauth,    K::providers,         K::uploadsDiffsWithCommit, K::notifications, K::fsEventState,
                                K::fileInfoState, K::fastDiffState, K::diffState,             K::threeWayDiffState, K::branchHeads,
                                K::downloads, K::ghosts,            K::preferences};
    EXPECT_EQ(fundix::allCases<K>(), all);
}

TEST(MarbrelKeySets, TheCodersWriteOnlyKeysOfTheirSets) {
    // The state's own keys follow the core record's in the one object, in the order they are written.
    auto coreKeys = keysOf(fundix::toJson(tessel::TesselState()));
    auto keys = keysOf(fundix::toJson(AppState()));
    ASSERT_GE(keys.size(), coreKeys.size());
    EXPECT_TRUE(std::equal(coreKeys.begin(), coreKeys.end(), keys.begin()));
    keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(coreKeys.size()));
    EXPECT_EQ(keys, (std::vector<std::string>{"oauth", "providers", "uploadsDiffsWithCommit", "fs", "info", "2way", "3way", "fast",
                                              "heads", "downloads", "ghosts"}));
    for (const auto& key : keys) EXPECT_TRUE(fundix::caseOfText<AppState::CodingKeys>(key)) << key;

    EXPECT_EQ(keysOf(fundix::toJson(TesselRouting())), caseTextsOf<TesselRouting::CodingKeys>());
}

}  // namespace key_set_tests
