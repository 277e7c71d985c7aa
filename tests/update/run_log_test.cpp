// The run's log: each step, each failure with its path and the system's
// text, how the run ended; bounded by moving a grown log aside.
#include "update/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/paths.h"
#include "tests/update/run_fixture.h"

namespace testrun {
namespace {

namespace fs = std::filesystem;

// Puts the log beside the installation folder, not in it, so that logging adds nothing to the
// game's files.
class RunLogTest : public UpdateRunTest {
  protected:
    void SetUp() override {
        // Must come first: the base sets m_dir, from which the log folder's path is made.
        UpdateRunTest::SetUp();
        m_logFolder = m_dir + "/log";
        fs::create_directories(m_logFolder);
    }
    std::string Log() const { return ReadFile(m_logFolder + "/update.log"); }
    std::unique_ptr<kelvra::CUpdateRun> MakeLoggedRun() {
        auto run = MakeRun();
        run->SetLogFolder(m_logFolder);
        return run;
    }
    std::string m_logFolder;
};

TEST_F(RunLogTest, EachStepAndTheEndAreLogged) {
    // From version 8 the run has two steps left, 8 to 9 and 9 to 10, hence "1/2" and "2/2" below.
    SetVersions("2", "8");
    auto run = MakeLoggedRun();
    ASSERT_TRUE(RunInOrder(*run));
    EXPECT_EQ(run->LogPath(), platform::JoinFolder(m_logFolder, "update.log"));
    const std::string log = Log();
    for (const char* line :
         {"game folder ", "step 1/2: version 8 to 9", "version 9 recorded",
          "step 2/2: version 9 to 10", "version 10 recorded", "update completed: version 10"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
    EXPECT_EQ(log.find("failed"), std::string::npos) << log;
}

TEST_F(RunLogTest, AFailureIsLoggedWithItsPathAndTheSystemsText) {
    // Version 1 makes package 0 the first step, and its second entry is step1.txt. The folder put
    // in its place has a subfolder, so it is not empty either.
    SetVersions("2", "1");
    // A folder where the first step's file goes: the entry cannot be written.
    fs::create_directories(Install("step1.txt") + "/in the way");
    auto run = MakeLoggedRun();
    EXPECT_FALSE(RunInOrder(*run));
    const std::string log = Log();
    EXPECT_NE(log.find("failed (c7): "), std::string::npos) << log;
    // The log must carry the same detail the run reports; the check after it rules out a match on
    // an empty string.
    EXPECT_NE(log.find(run->LastDetail()), std::string::npos) << log;
    EXPECT_FALSE(run->LastDetail().empty());
    EXPECT_NE(log.find("ended without completing at version 1"), std::string::npos) << log;
    // Every line ends as Notepad expects.
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

TEST_F(RunLogTest, AGrownLogIsMovedAsideAndTheOneBeforeGoes) {
    WriteFile(m_logFolder + "/update.log.1", "the oldest");
    // One byte above the limit is enough for the log to be moved at the next run.
    const std::string grown(kelvra::CRunLog::kMaxBytes + 1, 'x');
    WriteFile(m_logFolder + "/update.log", grown);
    SetVersions("2", "9");
    // The run is a temporary, destroyed at the end of this statement and so before the log is
    // read.
    ASSERT_TRUE(RunInOrder(*MakeLoggedRun()));
    // Equality shows both that the whole log was moved and that "the oldest" was replaced, not
    // appended to.
    EXPECT_EQ(ReadFile(m_logFolder + "/update.log.1"), grown);
    EXPECT_LT(Log().size(), 4096u);
    EXPECT_NE(Log().find("update completed"), std::string::npos);

    // A log below the size is appended to.
    SetVersions("2", "9");
    // The versions were set back to 9 because the run before recorded 10, which would leave this
    // one no step to complete.
    ASSERT_TRUE(RunInOrder(*MakeLoggedRun()));
    EXPECT_EQ(ReadFile(m_logFolder + "/update.log.1"), grown);
    // The first and last match differ only if the text occurs twice, once from each run.
    EXPECT_NE(Log().find("update completed"), Log().rfind("update completed"));
}

TEST_F(RunLogTest, ALogThatCannotBeWrittenChangesNothing) {
    SetVersions("2", "9");
    auto run = MakeRun();
    // The folder is never created, so no log can be opened there; the update still completes, and
    // the empty LogPath tells that there is no log.
    run->SetLogFolder(m_dir + "/no such folder");
    EXPECT_TRUE(RunInOrder(*run));
    EXPECT_EQ(CurrentVersion(), "10");
    EXPECT_EQ(run->LogPath(), "");
}

}  // namespace
}  // namespace testrun
