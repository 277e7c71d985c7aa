// The block workers: every task of a run is done exactly once, by the caller
// or a worker, however many runs follow each other and however many callers
// run at once; a run returns only when its tasks have ended.
#include "zip/block_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using kelvra::BlockWorkers;

TEST(BlockWorkers, EveryTaskOnceAndDoneWhenRunReturns) {
    BlockWorkers& workers = BlockWorkers::Shared();
    auto runs = [&workers](int rounds, std::atomic<int>* wrong) {
        for (int round = 0; round < rounds; ++round) {
            const size_t count = static_cast<size_t>(round % 37);
            std::vector<std::atomic<int>> done(count);
            workers.Run(count, [&](size_t i, size_t worker) {
                if (worker > workers.Workers()) ++*wrong;
                ++done[i];
            });
            // Read only after Run: a task still running would show here.
            for (auto& d : done) {
                if (d.load() != 1) ++*wrong;
            }
        }
    };
    std::atomic<int> wrong{0};
    runs(2000, &wrong);
    EXPECT_EQ(wrong.load(), 0) << "one caller";
    // Callers at once: one gets the pool, the others do their own.
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) callers.emplace_back(runs, 500, &wrong);
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0) << "four callers at once";
}

}  // namespace
