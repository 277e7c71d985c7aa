// The progress within a step: the reporter's throttle and its place on the
// step's bar, then a whole run that extracts and merges, as the front end
// hears it.
#include "update/step_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dataarchive/index_format.h"
#include "run_fixture.h"

namespace testrun {
namespace {

using kelvra::StepPhase;
using kelvra::StepProgress;
using kelvra::StepProgressReporter;
constexpr uint32_t kParts = StepProgress::kStepParts;

class FakeClock {
  public:
    StepProgressReporter::Clock Get() {
        return [this] { return now; };
    }
    int64_t now = 1000;
};

TEST(StepProgressReporter, ReportsAtMostOnceAnInterval) {
    RecordingFrontEnd frontEnd;
    FakeClock clock;
    StepProgressReporter reporter(frontEnd, clock.Get());
    reporter.BeginStep(1, 3);  // at 1000
    reporter.BeginExtraction(1000, 0);
    struct Tick {
        int64_t at;
        uint64_t done;
        bool reported;
    } ticks[] = {
        {1010, 10, false},  // the step's start is still on the bar
        {1040, 20, true},   // an interval after the step began
        {1079, 30, false},  // just inside the interval
        {1080, 40, true},   // a whole interval after the last report
        {1081, 50, false},  //
        {5000, 60, true},   // long after
    };
    size_t expected = 0;
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.at);
        clock.now = t.at;
        reporter.Extracted(t.done);
        if (t.reported) ++expected;
        ASSERT_EQ(frontEnd.stepReports.size(), expected);
        if (t.reported) {
            EXPECT_EQ(frontEnd.stepReports.back().progress.done, t.done);
        }
    }
    // A new step starts its interval afresh.
    reporter.BeginStep(2, 3);
    reporter.BeginExtraction(1000, 0);
    clock.now += StepProgressReporter::kMinIntervalMs - 1;
    reporter.Extracted(1);
    ASSERT_EQ(frontEnd.stepReports.size(), expected);
    clock.now += 1;
    reporter.Extracted(2);
    ASSERT_EQ(frontEnd.stepReports.size(), expected + 1);
    EXPECT_EQ(frontEnd.stepReports.back().progress.step, 2);
    EXPECT_EQ(frontEnd.stepReports.back().progress.steps, 3);
}

TEST(StepProgressReporter, ShareOfExtractionAndMergeOnTheStepsBar) {
    RecordingFrontEnd frontEnd;
    FakeClock clock;
    StepProgressReporter reporter(frontEnd, clock.Get());
    auto last = [&] { return frontEnd.stepReports.back().progress; };
    auto tick = [&] { clock.now += StepProgressReporter::kMinIntervalMs; };

    // 3000 bytes unpacked, 1000 of them update.kvf: the extraction takes
    // three quarters of the step, the merge the last quarter.
    reporter.BeginStep(1, 1);
    reporter.BeginExtraction(3000, 1000);
    struct Case {
        bool merge;
        uint64_t done, total;
        uint32_t part;
    } cases[] = {
        {false, 0, 3000, 0},      {false, 1500, 3000, 375},
        {false, 3000, 3000, 750}, {false, 9999, 3000, 750},  // an understated size
        {true, 1, 4, 812},        {true, 4, 4, kParts - 1},  // never the boundary itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.done);
        tick();
        if (c.merge) {
            reporter.Merged(c.done, c.total);
        } else {
            reporter.Extracted(c.done);
        }
        EXPECT_EQ(last().phase, c.merge ? StepPhase::kMerging : StepPhase::kExtracting);
        EXPECT_EQ(last().done, std::min(c.done, c.total));
        EXPECT_EQ(last().total, c.total);
        EXPECT_EQ(last().stepPart, c.part);
    }

    // No update pair in the package: a merge that happens anyway (an update
    // pair left by an earlier run) does not move the bar back.
    reporter.BeginStep(1, 1);
    reporter.BeginExtraction(100, 0);
    tick();
    reporter.Extracted(100);
    EXPECT_EQ(last().stepPart, kParts - 1);
    tick();
    reporter.Merged(1, 10);
    EXPECT_EQ(last().stepPart, kParts - 1);

    // An empty package and an empty merge: no division by zero, no movement.
    reporter.BeginStep(1, 1);
    reporter.BeginExtraction(0, 0);
    tick();
    reporter.Extracted(0);
    EXPECT_EQ(last().stepPart, 0u);
    tick();
    reporter.Merged(0, 0);
    EXPECT_EQ(last().stepPart, 0u);
}

TEST_F(UpdateRunTest, ProgressMovesWithinEachStepAndStopsShortOfItsEnd) {
    SetVersions("2", "8");
    // Step 1 (package 7): a program of several write buffers. Step 2 (package
    // 8): the same and an update pair of five bodies.
    const std::string program(2600000, 'p');
    m_packages[7] = {{"game.exe", program}};
    m_packages[8] = {{"game.exe", program}};
    AddUpdatePair(&m_packages[8], 5);
    WriteEmptyGameArchive(8);
    auto run = MakeRun();
    int64_t now = 0;  // every report a whole second after the last: none is dropped
    run->SetProgressClock([&] { return now += 1000; });
    ASSERT_TRUE(RunInOrder(*run)) << run->LastStatus().Text();
    ASSERT_TRUE(run->Merged());

    const auto& events = m_frontEnd.events;
    auto eventIndex = [&](const std::string& e) {
        return std::find(events.begin(), events.end(), e) - events.begin();
    };
    uint64_t packageBytes[] = {program.size(), 0};
    for (const auto& e : m_packages[8]) packageBytes[1] += e.data.size();

    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        const size_t begin = eventIndex("counter " + std::to_string(step) + "/2");
        const size_t end = eventIndex("pos " + std::to_string(step));
        ASSERT_LT(begin, end);
        std::vector<StepProgress> inStep;
        for (const auto& r : m_frontEnd.stepReports) {
            if (r.eventsBefore > begin && r.eventsBefore <= end) inStep.push_back(r.progress);
        }
        ASSERT_GE(inStep.size(), 3u);  // 2600000 bytes are three pieces written
        uint32_t part = 0;
        for (const StepProgress& p : inStep) {
            EXPECT_EQ(p.step, step);
            EXPECT_EQ(p.steps, 2);
            EXPECT_LE(p.done, p.total);
            EXPECT_GE(p.stepPart, part);
            EXPECT_LT(p.stepPart, StepProgress::kStepParts);
            part = p.stepPart;
        }
        EXPECT_LT(inStep.front().stepPart, inStep.back().stepPart);
        const auto firstMerge =
            std::find_if(inStep.begin(), inStep.end(),
                         [](const StepProgress& p) { return p.phase == StepPhase::kMerging; });
        const StepProgress& lastExtraction = *(firstMerge - 1);
        EXPECT_EQ(lastExtraction.phase, StepPhase::kExtracting);
        EXPECT_EQ(lastExtraction.total, packageBytes[step - 1]);
        EXPECT_EQ(lastExtraction.done, lastExtraction.total);
        if (step == 1) {
            EXPECT_EQ(firstMerge, inStep.end());
            EXPECT_EQ(lastExtraction.stepPart, StepProgress::kStepParts - 1);
            continue;
        }
        // The bodies, one report each, on the part of the step after the
        // extraction's.
        ASSERT_EQ(inStep.end() - firstMerge, 5);
        for (int body = 1; body <= 5; ++body) {
            const StepProgress& p = firstMerge[body - 1];
            EXPECT_EQ(p.phase, StepPhase::kMerging);
            EXPECT_EQ(p.done, static_cast<uint64_t>(body));
            EXPECT_EQ(p.total, 5u);
        }
        EXPECT_LT(lastExtraction.stepPart, firstMerge->stepPart);
        EXPECT_EQ(inStep.back().stepPart, StepProgress::kStepParts - 1);
    }
}

}  // namespace
}  // namespace testrun
