// Steps that carry deltas: the run applies them to the files of the game
// folder; a file that is not the delta's source fails the step with the
// extraction status before anything of the step is written, naming the file;
// a rerun over a file that is already the new version goes on.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.h"
#include "delta/delta_maker.h"
#include "platform/mapped_file.h"
#include "tests/update/run_fixture.h"

namespace testrun {
namespace {

namespace fs = std::filesystem;
using kelvra::RunOutcome;

std::string Version(size_t size, char edit, size_t editAt) {
    std::string out(size, ' ');
    uint32_t x = 7;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>('a' + (x >> 16) % 20);
    }
    for (size_t i = editAt; i < editAt + 64 && i < size; ++i) out[i] = edit;
    return out;
}

class RunDeltaTest : public UpdateRunTest {
  protected:
    void SetUp() override {
        UpdateRunTest::SetUp();
        m_v1 = Version(200000, 'A', 100);
        m_v2 = Version(200000, 'B', 150000);
        m_v3 = Version(201000, 'C', 50000);
        // Step 1 -> 2 and step 5 -> 6 change Maps/Big.pak by a delta.
        m_packages[0].push_back(Delta("Maps\\Big.pak.kvdelta", m_v1, m_v2));
        m_packages[4].push_back(Delta("maps\\big.pak.kvdelta", m_v2, m_v3));
        fs::create_directories(Install("Maps"));
        WriteFile(Install("Maps/Big.pak"), m_v1);
        SetVersions("2", "1");
        WriteUpdater();
    }

    ziptest::TestEntry Delta(const std::string& name, const std::string& from,
                             const std::string& to) {
        WriteFile(m_dir + "/from.bin", from);
        WriteFile(m_dir + "/to.bin", to);
        platform::MappedFile a, b;
        EXPECT_TRUE(a.Open(m_dir + "/from.bin"));
        EXPECT_TRUE(b.Open(m_dir + "/to.bin"));
        delta::MakeOptions options;
        options.level = 1;
        std::vector<uint8_t> bytes;
        EXPECT_EQ(delta::MakeDelta(a, b, options, &bytes).status, delta::MakeStatus::kMade);
        return {.name = name, .data = std::string(bytes.begin(), bytes.end()), .method = 0};
    }

    std::string m_v1, m_v2, m_v3;
};

TEST_F(RunDeltaTest, EveryStepsDeltaIsApplied) {
    auto run = MakeRun();
    EXPECT_TRUE(RunInOrder(*run)) << run->LastDetail();
    EXPECT_EQ(CurrentVersion(), "10");
    EXPECT_EQ(ReadFile(Install("Maps/Big.pak")), m_v3);
    // Nothing but the file itself: no temporary file, no second spelling.
    EXPECT_EQ(std::distance(fs::directory_iterator(Install("Maps")), fs::directory_iterator()), 1);
}

TEST_F(RunDeltaTest, AModdedFileFailsTheStepBeforeAnythingIsWritten) {
    std::string modded = m_v1;
    modded[4242] = '!';
    WriteFile(Install("Maps/Big.pak"), modded);
    auto run = MakeRun();
    EXPECT_FALSE(RunInOrder(*run));
    EXPECT_EQ(run->Outcome(), RunOutcome::kFailed);
    EXPECT_EQ(m_frontEnd.events.back(), "status " + StatusOf(kelvra::IDS_EXTRACT_FAILED, "c7"));
    EXPECT_NE(run->LastDetail().find("Big.pak"), std::string::npos) << run->LastDetail();
    EXPECT_NE(run->LastDetail().find("is not the file the delta applies to"), std::string::npos)
        << run->LastDetail();
    EXPECT_EQ(ReadFile(Install("Maps/Big.pak")), modded);
    EXPECT_EQ(CurrentVersion(), "1");
    // The step's other entries come after the check: none was written.
    EXPECT_FALSE(fs::exists(Install("step1.txt")));
    EXPECT_FALSE(fs::exists(Install("game.exe")));
}

TEST_F(RunDeltaTest, AMissingFileFailsTheStepNamingIt) {
    fs::remove(Install("Maps/Big.pak"));
    auto run = MakeRun();
    EXPECT_FALSE(RunInOrder(*run));
    EXPECT_EQ(m_frontEnd.events.back(), "status " + StatusOf(kelvra::IDS_EXTRACT_FAILED, "c7"));
    EXPECT_NE(run->LastDetail().find("Big.pak is missing"), std::string::npos) << run->LastDetail();
    EXPECT_FALSE(fs::exists(Install("Maps/Big.pak")));
    EXPECT_FALSE(fs::exists(Install("step1.txt")));
}

// A run killed after a step's delta was committed and before its version was
// recorded: the rerun finds the new version in place and goes on.
TEST_F(RunDeltaTest, ARerunOverTheNewVersionConverges) {
    WriteFile(Install("Maps/Big.pak"), m_v2);
    auto run = MakeRun();
    EXPECT_TRUE(RunInOrder(*run)) << run->LastDetail();
    EXPECT_EQ(ReadFile(Install("Maps/Big.pak")), m_v3);
    EXPECT_EQ(CurrentVersion(), "10");
}

}  // namespace
}  // namespace testrun
