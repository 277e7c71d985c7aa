// Extraction through the game folder's door: an entry replaces the file that
// Windows would find under its name (ASCII case ignored) and keeps that
// spelling; a stored mode never locks the owner out of a folder; a read-only
// file is replaced; the run's own state files are never written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/scratch_folder.h"
#include "tests/support/zip_builder.h"
#include "zip/zip_package.h"

namespace {

namespace fs = std::filesystem;
using kelvra::CZipPackage;
using ziptest::TestEntry;

class ExtractDoorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_target = m_dir.File("game");
        fs::create_directories(m_target);
    }
    // Extracts every entry as the run does; false when one failed.
    bool ExtractAll(const std::vector<TestEntry>& entries,
                    std::function<bool(const std::string&)> reserved = {}) {
        const ziptest::Bytes archive = ziptest::BuildZip(entries);
        const std::string path = m_dir.File("updater.bin");
        testsupport::WriteFile(path, archive);
        CZipPackage zip;
        zip.SetBufferSizes(1500000, 16384, 32768);
        if (reserved) zip.SetReservedNames(reserved);
        zip.Open(path, 0, archive.size(), kelvra::kOpenExisting, 0);
        bool ok = true;
        for (int i = 0; i < zip.GetEntryCount() && ok; ++i) {
            try {
                ok = zip.ExtractEntry(static_cast<uint16_t>(i), m_target, true, nullptr, nullptr,
                                      nullptr, 65535);
            } catch (const kelvra::CException&) {
                ok = false;
            }
        }
        zip.Close(false);
        return ok;
    }
    std::string Target(const std::string& relative) const { return m_target + "/" + relative; }
    // Every name below the target folder, '/'-separated and sorted.
    std::vector<std::string> Tree() const { return testsupport::ListTree(m_target); }

    testsupport::ScratchFolder m_dir;
    std::string m_target;
};

TEST_F(ExtractDoorTest, ARenameInCaseReplacesTheOneFile) {
    struct Case {
        std::vector<std::string> before;  // files present, with their text "old"
        const char* entry;
        std::vector<std::string> after;
    } cases[] = {
        {{"Game.exe"}, "game.exe", {"Game.exe"}},
        {{"Bin/Render.dll"}, "bin\\render.dll", {"Bin", "Bin/Render.dll"}},
        {{"Bin/Render.dll"}, "BIN/Extra.dll", {"Bin", "Bin/Extra.dll", "Bin/Render.dll"}},
        {{"readme.TXT"}, "ReadMe.txt", {"readme.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        fs::remove_all(m_target);
        fs::create_directories(m_target);
        for (const std::string& f : c.before) {
            fs::create_directories(fs::path(Target(f)).parent_path());
            testsupport::WriteFile(Target(f), "old");
        }
        ASSERT_TRUE(ExtractAll({{.name = c.entry, .data = "new"}}));
        EXPECT_EQ(Tree(), c.after);
        // The file the entry names, in whichever spelling it kept, is new.
        std::string entry = c.entry;
        std::replace(entry.begin(), entry.end(), '\\', '/');
        for (const std::string& f : c.after) {
            if (fs::is_regular_file(Target(f)) && f.size() == entry.size() &&
                std::equal(f.begin(), f.end(), entry.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                EXPECT_EQ(testsupport::ReadFile(Target(f)), "new") << f;
            }
        }
    }
}

TEST_F(ExtractDoorTest, AStoredModeNeverLocksTheOwnerOutOfAFolder) {
    // A folder entry of mode 0555 and a read-only file in it; a second package
    // then replaces the file.
    ASSERT_TRUE(ExtractAll({
        {.name = "bin/", .data = "", .method = 0, .externalAttr = 0x416D0010},
        {.name = "bin/tool.dll", .data = "one", .externalAttr = 0x81240001},
    }));
    const auto perms = fs::status(Target("bin")).permissions();
    EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    ASSERT_TRUE(ExtractAll({{.name = "bin/tool.dll", .data = "two"}}));
    EXPECT_EQ(testsupport::ReadFile(Target("bin/tool.dll")), "two");
}

TEST_F(ExtractDoorTest, TheRunsOwnStateIsNeverWrittenByAnEntry) {
    testsupport::WriteFile(Target("Version.ini"), "[Version]\nCurrentVersion=4\n");
    testsupport::WriteFile(Target("KelvraUpdate.lock"), "");
    auto reserved = [](const std::string& name) {
        std::string folded = name;
        for (char& ch : folded)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return folded == "version.ini" || folded == "kelvraupdate.lock";
    };
    ASSERT_TRUE(ExtractAll({{.name = "VERSION.INI", .data = "[Version]\nCurrentVersion=10\n"},
                            {.name = "kelvraupdate.lock", .data = "taken"},
                            {.name = "sub/Version.ini", .data = "a file of the game"}},
                           reserved));
    EXPECT_EQ(testsupport::ReadFile(Target("Version.ini")), "[Version]\nCurrentVersion=4\n");
    EXPECT_EQ(testsupport::ReadFile(Target("KelvraUpdate.lock")), "");
    // Below the top the name is the game's own.
    EXPECT_EQ(testsupport::ReadFile(Target("sub/Version.ini")), "a file of the game");
}

}  // namespace
