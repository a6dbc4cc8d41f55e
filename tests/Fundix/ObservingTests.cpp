/*
 * Checks that the callback given to an observation runs exactly once, whether the end comes from
 * an explicit invalidation, from several threads invalidating at once, or from the last reference
 * going away.
 */
#include <fundix/Observing.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace observing_tests {

using namespace fundix;

TEST(Observing, EndsOnceOnInvalidateOrLastRelease) {
    int ended = 0;
    auto token = makeObservation([&] { ++ended; });
    auto second = token;
    second.reset();
    EXPECT_EQ(ended, 0) << "another reference keeps it alive";
    token->invalidate();
    token->invalidate();
    EXPECT_EQ(ended, 1);
    token.reset();
    EXPECT_EQ(ended, 1);

    int released = 0;
    { auto t = makeObservation([&] { ++released; }); }
    EXPECT_EQ(released, 1);
}

TEST(Observing, ConcurrentInvalidationEndsOnce) {
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> ended{0};
        auto token = makeObservation([&] { ++ended; });
        std::vector<std::thread> threads;
        // Each thread owns a copy of the token, so dropping the test's copy below can overlap with
        // the invalidations without ending the observation too early.
        for (int i = 0; i < 4; ++i) threads.emplace_back([token] { token->invalidate(); });
        token.reset();
        for (auto& t : threads) t.join();
        ASSERT_EQ(ended, 1);
    }
}

}  // namespace observing_tests
