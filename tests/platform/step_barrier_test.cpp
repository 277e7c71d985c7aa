// A step's barrier, natively (with the file system's barrier and with it
// withheld, as on the systems that have none) and under Wine: files handed in
// take their names at once and are flushed, each once, by the time Pass
// returns; a failed flush fails the Pass and names the file.
#include "platform/step_barrier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/replace.h"
#include "tests/support/faked_calls.h"
#include "tests/support/scratch_test.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using platform::FakeCall;
using platform::StepBarrier;
using testsupport::FakedCalls;
using testsupport::ReadFile;
using StepBarrierTest = testsupport::ScratchTest;

#ifdef _WIN32
const int kNoBarrier = ERROR_NOT_SUPPORTED;
const int kWriteBackError = ERROR_WRITE_FAULT;
#else
const int kNoBarrier = ENOSYS;
const int kWriteBackError = EIO;
#endif

// With the system's barrier where it has one, and without.
std::vector<bool> BarrierWithheld() {
#ifdef _WIN32
    return {true};
#else
    return {false, true};
#endif
}

// A replacement of name whose flush is the barrier's, committed.
void ReplaceAt(StepBarrier* barrier, const std::string& target, const std::string& bytes) {
    platform::Replacement r;
    ASSERT_TRUE(r.Create(target));
    ASSERT_TRUE(r.file().Write(bytes.data(), bytes.size()));
    r.FlushAt(barrier);
    ASSERT_TRUE(r.Commit());
}

TEST_F(StepBarrierTest, HandedInFilesTakeTheirNamesAndAreFlushedOnceByPass) {
    for (const bool withheld : BarrierWithheld()) {
        SCOPED_TRACE(withheld ? "barrier withheld" : "the system's barrier");
        FakedCalls faked([&](FakeCall call, const std::string&) {
            return call == FakeCall::kFileSystemBarrier && withheld ? kNoBarrier : 0;
        });
        StepBarrier barrier;
        EXPECT_EQ(StepBarrier::CoversEveryFile(), !withheld);
        // More than the barrier keeps open at once.
        const size_t n = 2 * StepBarrier::kMaxKept + 3;
        for (size_t i = 0; i < n; ++i) {
            const std::string name = Path("f" + std::to_string(i) + ".dat");
            ReplaceAt(&barrier, name, "body " + std::to_string(i));
            // The name is the new file's at once, before any barrier.
            EXPECT_EQ(ReadFile(name), "body " + std::to_string(i));
        }
        ASSERT_TRUE(barrier.Pass(m_dir));
        EXPECT_EQ(barrier.FailedPath(), "");
        // Each file flushed once where the barrier flushes file by file; none
        // where the system's barrier did it whole.
        EXPECT_EQ(static_cast<size_t>(faked.Count(FakeCall::kFlush)), withheld ? n : 0);
        EXPECT_EQ(FileCount(), n);  // no temporary left
        for (size_t i = 0; i < n; ++i) std::remove(Path("f" + std::to_string(i) + ".dat").c_str());
    }
}

TEST_F(StepBarrierTest, AFailedFlushFailsThePassAndNamesTheFirstFileThatFailed) {
    FakedCalls faked([&](FakeCall call, const std::string& path) {
        if (call == FakeCall::kFileSystemBarrier) return kNoBarrier;
        const bool failing =
            path.find("b.dat") != std::string::npos || path.find("c.dat") != std::string::npos;
        return call == FakeCall::kFlush && failing ? kWriteBackError : 0;
    });
    StepBarrier barrier;
    for (const char* name : {"a.dat", "b.dat", "c.dat", "d.dat"})
        ReplaceAt(&barrier, Path(name), name);
    EXPECT_FALSE(barrier.Pass(m_dir));
    // The first in the order handed in, by its own name, not the temporary's.
    EXPECT_EQ(barrier.FailedPath(), Path("b.dat"));
    EXPECT_EQ(barrier.LastErrorCode(), kWriteBackError);
    // Every file was still flushed or tried and closed: they can be replaced.
    EXPECT_EQ(faked.Count(FakeCall::kFlush), 4);
    EXPECT_EQ(ReadFile(Path("d.dat")), "d.dat");
    // The failure was the last Pass's; the next one starts clean.
    ReplaceAt(&barrier, Path("a.dat"), "again");
    EXPECT_TRUE(barrier.Pass(m_dir));
    EXPECT_EQ(barrier.FailedPath(), "");
    EXPECT_EQ(barrier.LastErrorCode(), 0);
}

TEST_F(StepBarrierTest, DroppedFilesAreClosedAndTheNextPassHasNoFailure) {
    std::atomic<bool> failing{true};
    FakedCalls faked([&](FakeCall call, const std::string&) {
        if (call == FakeCall::kFileSystemBarrier) return kNoBarrier;
        return call == FakeCall::kFlush && failing ? kWriteBackError : 0;
    });
    {
        StepBarrier barrier;
        ReplaceAt(&barrier, Path("a.dat"), "a");
        // Dropped before or after its flush failed: the step is over either way.
        barrier.Drop();
        EXPECT_TRUE(barrier.Pass(m_dir));
        failing = false;
        // Closed: the file can be replaced again (Windows refuses a rename
        // over a file that is open without delete sharing).
        ReplaceAt(nullptr, Path("a.dat"), "b");
    }
    EXPECT_EQ(ReadFile(Path("a.dat")), "b");
}

}  // namespace
