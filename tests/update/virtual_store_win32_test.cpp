// UAC VirtualStore. Real Windows: a 32-bit game or launcher without a
// manifest, run without administrator rights, that once wrote Version.ini or
// a game file under Program Files wrote it to
// %LOCALAPPDATA%\VirtualStore\Program Files\... and reads that copy from then
// on, whatever the elevated updater does to the real file. Wine does not
// virtualize: the test plants the copies where Windows keeps them, with the
// game folder in the Wine prefix's Program Files, and looks at what the run
// leaves of them.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/update/run_fixture.h"

namespace testrun {
namespace {

namespace fs = std::filesystem;

std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH];
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return L"";
    return path;
}

// The mirror of folder in the current user's VirtualStore.
fs::path StoreOf(const fs::path& folder) {
    const std::wstring text = folder.wstring();
    return fs::path(ShellFolder(CSIDL_LOCAL_APPDATA)) / L"VirtualStore" / text.substr(3);
}

class VirtualStoreTest : public UpdateRunTest {
  protected:
    // The game folder at root\<a name of this test's own>\game.
    void PlaceGameUnder(const fs::path& root) {
        m_place = root / (L"KelvraVirtualStoreTest-" + std::to_wstring(::GetCurrentProcessId()));
        fs::remove_all(m_place);
        fs::create_directories(m_place / L"game");
        m_install = (m_place / L"game").string();
        m_store = StoreOf(m_place / L"game");
        fs::remove_all(StoreOf(m_place));
    }
    void TearDown() override {
        if (!m_place.empty()) {
            std::error_code ignored;
            fs::remove_all(StoreOf(m_place), ignored);
            fs::remove_all(m_place, ignored);
        }
        UpdateRunTest::TearDown();
    }
    // The copies an old launcher left: a stale Version.ini and game.exe, a
    // file of a later step, and the game's own settings.
    void PlantCopies() {
        fs::create_directories(m_store);
        WriteFile((m_store / L"Version.ini").string(),
                  "[Version]\r\nCheckVersion=2\r\nCurrentVersion=1\r\n");
        WriteFile((m_store / L"GAME.EXE").string(), "stale");
        WriteFile((m_store / L"step5.txt").string(), "stale");
        WriteFile((m_store / L"settings.cfg").string(), "the player's");
    }
    fs::path m_place, m_store;
};

TEST_F(VirtualStoreTest, TheCopiesOfReplacedFilesGoAndThePlayersStay) {
    const std::wstring programFiles = ShellFolder(CSIDL_PROGRAM_FILES);
    ASSERT_FALSE(programFiles.empty());
    PlaceGameUnder(programFiles);
    SetVersions("2", "1");
    PlantCopies();
    auto run = MakeRun();
    ASSERT_TRUE(RunInOrder(*run)) << run->LastDetail();
    EXPECT_EQ(CurrentVersion(), "10");
    EXPECT_FALSE(fs::exists(m_store / L"Version.ini"));
    EXPECT_FALSE(fs::exists(m_store / L"GAME.EXE"));  // matched ignoring case
    EXPECT_FALSE(fs::exists(m_store / L"step5.txt"));
    EXPECT_EQ(ReadFile((m_store / L"settings.cfg").string()), "the player's");
}

// Where Windows does not virtualize (a game in its own folder on D:, in the
// user's profile), a folder that looks like the mirror is no copy of anything.
TEST_F(VirtualStoreTest, OutsideVirtualizedPlacesNothingIsRemoved) {
    PlaceGameUnder(fs::path(m_dir));
    SetVersions("2", "1");
    PlantCopies();
    auto run = MakeRun();
    ASSERT_TRUE(RunInOrder(*run)) << run->LastDetail();
    EXPECT_TRUE(fs::exists(m_store / L"Version.ini"));
    EXPECT_TRUE(fs::exists(m_store / L"GAME.EXE"));
}

}  // namespace
}  // namespace testrun
