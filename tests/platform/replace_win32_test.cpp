// A target that another program holds open without sharing (a virus scanner
// right after the file was written, a launcher): the replacement waits it out
// (platform/patience.h), then fails with the old file intact.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "platform/replace.h"
#include "tests/support/scratch_test.h"
#include "tests/support/stopped_clock.h"

namespace {

using testsupport::ReadFile;

class HeldTargetTest : public testsupport::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        m_target = m_dir + "\\game.exe";
        testsupport::WriteFile(m_target, "old");
    }

    // The target opened as another program without sharing holds it.
    HANDLE Hold() const {
        return ::CreateFileA(m_target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    bool ReplaceWith(const std::string& text, platform::Replacement* r) const {
        return r->Create(m_target) && r->file().Write(text.data(), text.size()) && r->Commit();
    }
    std::string m_target;
};

TEST_F(HeldTargetTest, ATargetReleasedWithinMomentsIsReplaced) {
    HANDLE held = Hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Held past the first tries; the replacement starts at once.
    std::thread holder([held] {
        ::Sleep(300);
        ::CloseHandle(held);
    });
    platform::Replacement r;
    const bool replaced = ReplaceWith("new", &r);
    holder.join();
    EXPECT_TRUE(replaced) << r.LastErrorCode();
    EXPECT_EQ(ReadFile(m_target), "new");
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(HeldTargetTest, ATargetHeldForGoodKeepsItsOldBytes) {
    testsupport::StoppedClock clock;  // the budget passes at once
    HANDLE held = Hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    platform::Replacement r;
    EXPECT_FALSE(ReplaceWith("new", &r));
    EXPECT_EQ(r.FailedStep(), platform::ReplaceStep::kRename);
    ::CloseHandle(held);
    EXPECT_EQ(ReadFile(m_target), "old");
    EXPECT_EQ(FileCount(), 1u);  // the temporary file is gone
}

}  // namespace
