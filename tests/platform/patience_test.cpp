// The one rule for waiting out another program's hold on a file: growing
// pauses up to a budget of about 30 seconds, a cancel that ends the wait, and
// one spent budget that ends the patience of the rest of the run.
#include "platform/patience.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/stopped_clock.h"

namespace {

using platform::Patience;

TEST(Patience, PausesGrowToTheLongestAndStopAtTheBudget) {
    testsupport::StoppedClock clock;
    Patience patience;
    uint64_t last = 0;
    uint64_t longest = 0;
    while (patience.WaitAgain()) {
        longest = std::max(longest, clock.Waited() - last);
        last = clock.Waited();
        ASSERT_LE(clock.pauses, 1000) << "the wait never ends";
    }
    EXPECT_EQ(clock.Waited(), Patience::kBudgetMs);
    EXPECT_EQ(longest, Patience::kLongestPauseMs);
    // 10, 20, ... 160, then 250 each: about 120 tries in 30 seconds, not thousands.
    EXPECT_GT(clock.pauses, 100);
    EXPECT_LT(clock.pauses, 200);
}

TEST(Patience, TheFirstPausesAreShort) {
    testsupport::StoppedClock clock;
    Patience patience;
    ASSERT_TRUE(patience.WaitAgain());
    EXPECT_EQ(clock.Waited(), Patience::kFirstPauseMs);
    ASSERT_TRUE(patience.WaitAgain());
    EXPECT_EQ(clock.Waited(), 3 * Patience::kFirstPauseMs);
}

TEST(Patience, ACancelEndsTheWaitAtOnce) {
    testsupport::StoppedClock clock;
    bool cancelled = false;
    platform::PatienceScope scope([&] { return cancelled; });
    Patience patience;
    ASSERT_TRUE(patience.WaitAgain());
    cancelled = true;
    const uint64_t before = clock.Waited();
    EXPECT_FALSE(patience.WaitAgain());
    EXPECT_EQ(clock.Waited(), before);
    EXPECT_FALSE(scope.Spent());
}

TEST(Patience, OneSpentBudgetEndsThePatienceOfTheRestOfTheRun) {
    testsupport::StoppedClock clock;
    {
        platform::PatienceScope scope([] { return false; });
        Patience first;
        while (first.WaitAgain()) {
        }
        EXPECT_TRUE(scope.Spent());
        const uint64_t spent = clock.Waited();
        Patience second;
        EXPECT_FALSE(second.WaitAgain());
        EXPECT_EQ(clock.Waited(), spent) << "a second file waited a second budget";
    }
    // The next run waits again.
    platform::PatienceScope next([] { return false; });
    Patience third;
    EXPECT_TRUE(third.WaitAgain());
}

}  // namespace
