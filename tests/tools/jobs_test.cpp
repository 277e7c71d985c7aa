// Work run side by side: reports in the jobs' own order whatever order they
// start and end in, nothing started after a failure, and never more encoders
// at once than the cores shared among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tools/release/pack_deflate.h"
#include "tools/release/pack_jobs.h"

namespace {

void Nap(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(RunJobs, ReportsInTheJobsOrderWhateverFinishesFirst) {
    struct Case {
        std::vector<size_t> order;
        unsigned threads;
    };
    for (const Case& c : {Case{{0, 1, 2, 3, 4, 5}, 1}, Case{{5, 4, 3, 2, 1, 0}, 3},
                          Case{{2, 0, 5, 1, 4, 3}, 2}, Case{{3, 1, 0, 2, 5, 4}, 16}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads");
        std::mutex mutex;
        std::vector<size_t> started, reported;
        const bool ok = pack::RunJobs(
            c.order, c.threads,
            [&](size_t i) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    started.push_back(i);
                }
                Nap(static_cast<int>(6 - i) * 5);  // the first jobs take longest
                return true;
            },
            [&](size_t i, bool succeeded) {
                EXPECT_TRUE(succeeded);
                reported.push_back(i);
            });
        EXPECT_TRUE(ok);
        EXPECT_EQ(reported, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
        // One at a time, the jobs start in the order given.
        if (c.threads == 1) {
            EXPECT_EQ(started, c.order);
        }
        std::sort(started.begin(), started.end());
        EXPECT_EQ(started, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
    }
}

TEST(RunJobs, AFailureStartsNothingMoreAndIsReported) {
    // One thread: the jobs run in the order given, so what follows the
    // failure is known exactly.
    std::vector<size_t> ran, reported;
    std::vector<bool> outcomes;
    const bool ok = pack::RunJobs(
        {3, 0, 1, 2}, 1,
        [&](size_t i) {
            ran.push_back(i);
            return i != 0;
        },
        [&](size_t i, bool succeeded) {
            reported.push_back(i);
            outcomes.push_back(succeeded);
        });
    EXPECT_FALSE(ok);
    EXPECT_EQ(ran, (std::vector<size_t>{3, 0}));
    // Job 0 failed and 1 never ran: the reports stop there, before job 3's.
    EXPECT_EQ(reported, (std::vector<size_t>{0}));
    EXPECT_EQ(outcomes, (std::vector<bool>{false}));
}

TEST(RunJobs, NoJobsIsSuccess) {
    EXPECT_TRUE(pack::RunJobs(0, 4, [](size_t) { return false; }));
}

TEST(CoreShare, NeverMoreHoldersThanCores) {
    for (unsigned cores : {1u, 2u, 3u}) {
        SCOPED_TRACE(std::to_string(cores) + " cores");
        pack::CoreShare share(cores);
        std::atomic<int> holding{0}, most{0}, done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (int round = 0; round < 5; ++round) {
                    pack::CoreShare::Held core(&share);
                    const int now = ++holding;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    Nap(1);
                    --holding;
                    ++done;
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(done.load(), 40);
        EXPECT_GE(most.load(), 1);
        EXPECT_LE(most.load(), static_cast<int>(cores));
    }
    // None taken without a share.
    pack::CoreShare::Held none(nullptr);
}

}  // namespace
