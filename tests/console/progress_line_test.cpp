// The terminal's words for a step's progress, and the pace it is judged by.
#include "app/console/progress_line.h"

#include <gtest/gtest.h>

#include "app/console/step_rate.h"

namespace console {
namespace {

using kelvra::StepPhase;
using kelvra::StepProgress;

StepProgress Progress(StepPhase phase, uint64_t done, uint64_t total, uint32_t part = 0,
                      int step = 1) {
    StepProgress p;
    p.step = step;
    p.steps = 3;
    p.phase = phase;
    p.done = done;
    p.total = total;
    p.stepPart = part;
    return p;
}

TEST(StepDetail, BytesRateAndTimeLeft) {
    constexpr uint64_t MB = 1 << 20;
    struct Case {
        StepProgress progress;
        double rate, left;
        const char* want;
    } cases[] = {
        {Progress(StepPhase::kExtracting, 12 * MB + MB / 2, 45 * MB), 5.25 * MB, 7,
         "12.5/45.0 MB 5.2 MB/s 0:07 left"},
        {Progress(StepPhase::kExtracting, 3ull << 30, 6ull << 30), 200.0 * 1024, 3725,
         "3.00/6.00 GB 200 KB/s 1:02:05 left"},
        {Progress(StepPhase::kExtracting, 1, 5000), -1, -1, "1/5 KB"},
        {Progress(StepPhase::kExtracting, 0, 0), 0, 0, "0/0 KB 0 KB/s 0:00 left"},
        {Progress(StepPhase::kMerging, 120, 300), 450, 61,
         "merging 120/300 files 450 files/s 1:01 left"},
        {Progress(StepPhase::kMerging, 1, 2), -1, 2, "merging 1/2 files 0:02 left"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StepDetail(c.progress, c.rate, c.left), c.want);
    }
}

TEST(ProgressLine, DetailBetweenCounterAndStatus) {
    EXPECT_EQ(ProgressLine(0, 4, 2, "1/2", "busy", 80, "3/4 KB"),
              "[" + std::string(13, '#') + std::string(13, '.') + "] 1/2 3/4 KB busy");
    EXPECT_EQ(ProgressLine(0, 4, 2, "1/2", "busy", 80),
              "[" + std::string(13, '#') + std::string(13, '.') + "] 1/2 busy");
}

TEST(StepRate, PaceOfThePhaseAndTimeLeftOfTheStep) {
    StepRate rate;
    EXPECT_LT(rate.Rate(), 0);
    EXPECT_LT(rate.SecondsLeft(), 0);
    rate.StartStep(10.0);
    EXPECT_LT(rate.Rate(), 0);  // no time has passed
    rate.Observe(12.0, Progress(StepPhase::kExtracting, 2000, 8000, 250));
    EXPECT_DOUBLE_EQ(rate.Rate(), 1000);      // 2000 bytes in 2 s
    EXPECT_DOUBLE_EQ(rate.SecondsLeft(), 6);  // a quarter in 2 s, three quarters to go
    // The merge counts bodies from where it starts.
    rate.Observe(14.0, Progress(StepPhase::kMerging, 1, 10, 500));
    EXPECT_LT(rate.Rate(), 0);
    rate.Observe(16.0, Progress(StepPhase::kMerging, 5, 10, 800));
    EXPECT_DOUBLE_EQ(rate.Rate(), 2);  // 4 bodies in 2 s
    EXPECT_DOUBLE_EQ(rate.SecondsLeft(), 6 * 200.0 / 800);
    // A report of the next step without its start seen: that step starts there.
    rate.Observe(20.0, Progress(StepPhase::kExtracting, 100, 1000, 100, 2));
    EXPECT_LT(rate.Rate(), 0);
    EXPECT_LT(rate.SecondsLeft(), 0);
    rate.Observe(21.0, Progress(StepPhase::kExtracting, 300, 1000, 300, 2));
    EXPECT_DOUBLE_EQ(rate.Rate(), 200);
    EXPECT_DOUBLE_EQ(rate.SecondsLeft(), 700.0 / 200);
}

}  // namespace
}  // namespace console
