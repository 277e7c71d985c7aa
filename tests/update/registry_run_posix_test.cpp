// Where the run finds the installation folder on POSIX: the registry stand-in
// file, else the folder browser after the message box.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/strings.h"
#include "run_fixture.h"
#include "update/registry_key.h"

namespace testrun {
namespace {

namespace fs = std::filesystem;

class RegistryRunTest : public UpdateRunTest {
  protected:
    void SetUp() override {
        UpdateRunTest::SetUp();
        m_registry = m_dir + "/registry.ini";
        ::setenv("KELVRA_REGISTRY_FILE", m_registry.c_str(), 1);
        SetVersions("2", "9");
        WriteUpdater();
    }
    void TearDown() override {
        ::unsetenv("KELVRA_REGISTRY_FILE");
        UpdateRunTest::TearDown();
    }
    std::unique_ptr<kelvra::CUpdateRun> RunWithoutFolder() {
        auto run = std::make_unique<kelvra::CUpdateRun>(m_frontEnd, m_cancel, m_updater);
        run->SetPackageSet(m_set);
        return run;
    }
    void WriteRegistry(const std::string& path) {
        WriteFile(m_registry,
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovrek\\Kelvra]\r\npath=" + path + "\r\n");
    }

    std::string m_registry;
};

const std::string kRegistryMessage =
    "message " + std::string(kelvra::StringText(kelvra::IDS_BAD_INSTALL)) + " " +
    kelvra::StringText(kelvra::IDS_BROWSE) + " | (no caption)";

TEST_F(RegistryRunTest, FolderFromTheRegistry) {
    WriteRegistry(m_install);
    // Read access suffices: a registry the user may not write still names the folder.
    ::chmod(m_registry.c_str(), 0444);
    auto run = RunWithoutFolder();
    EXPECT_TRUE(RunInOrder(*run));
    EXPECT_EQ(run->InstallDir(), m_install);
    EXPECT_TRUE(m_frontEnd.With("browse").empty());
    EXPECT_EQ(CurrentVersion(), "10");
}

TEST_F(RegistryRunTest, NoRegistryValueAsksForTheFolder) {
    const std::string section = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovrek\\Kelvra]\r\n";
    const char* kNoFile = "";
    const std::string registries[] = {
        kNoFile,
        section + "other=1\r\n",                              // no value "path"
        section + "path=/" + std::string(300, 'x') + "\r\n",  // longer than the 260-byte buffer
    };
    for (const std::string& registry : registries) {
        fs::remove(m_registry);
        if (!registry.empty()) WriteFile(m_registry, registry);
        for (bool answer : {true, false}) {
            SCOPED_TRACE(registry.substr(0, 60) + (answer ? " answered" : " cancelled"));
            m_frontEnd.events.clear();
            m_frontEnd.browseAnswer = answer ? m_install : "";
            SetVersions("2", "9");
            auto run = RunWithoutFolder();
            EXPECT_EQ(RunInOrder(*run), answer);
            ASSERT_GE(m_frontEnd.events.size(), 2u);
            EXPECT_EQ(m_frontEnd.events[0], kRegistryMessage);
            EXPECT_EQ(m_frontEnd.events[1], "browse");
            if (answer) {
                EXPECT_EQ(CurrentVersion(), "10");
            } else {
                // Nothing chosen: an empty folder, refused before any step.
                EXPECT_EQ(
                    m_frontEnd.events.back(),
                    "status " + std::string(kelvra::StringText(kelvra::IDS_BAD_INSTALL)) + "c10");
                EXPECT_EQ(CurrentVersion(), "9");
            }
        }
    }
}

TEST_F(RegistryRunTest, EmptyRegistryValueIsABadInstallation) {
    // The value is there but names no folder: no folder browser (the value was
    // read), and nothing is written relative to the folder the updater was
    // started from, even when that one looks like a game.
    WriteRegistry("");
    const std::string started = m_dir + "/started-here";
    fs::create_directories(started);
    WriteFile(started + "/Version.ini", "[Version]\r\nCheckVersion=2\r\nCurrentVersion=9\r\n");
    const fs::path saved = fs::current_path();
    fs::current_path(started);
    auto run = RunWithoutFolder();
    const bool result = RunInOrder(*run);
    fs::current_path(saved);
    EXPECT_FALSE(result);
    EXPECT_EQ(m_frontEnd.events,
              std::vector<std::string>{
                  "status " + std::string(kelvra::StringText(kelvra::IDS_BAD_INSTALL)) + "c10"});
    EXPECT_FALSE(fs::exists(started + "/game.exe"));
    EXPECT_FALSE(fs::exists(started + "/step9.txt"));
    EXPECT_EQ(CurrentVersion(), "9");
}

TEST(RegistryKeyTest, FailedOpenKeepsTheKeyHeld) {
    testsupport::ScratchFolder scratch;
    const std::string file = scratch.File("registry.ini");
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::fputs("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovrek\\Kelvra]\npath=/the/game\n", f);
        std::fclose(f);
    }
    ::setenv("KELVRA_REGISTRY_FILE", file.c_str(), 1);
    kelvra::CRegistryKey key;
    EXPECT_FALSE(key.IsOpen());
    ASSERT_EQ(key.Open(platform::RegistryHive::kLocalMachine, "SOFTWARE\\Tovrek\\Kelvra",
                       platform::kKeyRead),
              0);
    EXPECT_EQ(
        key.Open(platform::RegistryHive::kLocalMachine, "SOFTWARE\\Nobody", platform::kKeyRead),
        platform::kRegistryNotFound);
    char buffer[260];
    ASSERT_EQ(key.QueryValue(buffer, sizeof buffer, "path"), 0);
    EXPECT_STREQ(buffer, "/the/game");
    EXPECT_EQ(key.QueryValue(buffer, 9, "path"), platform::kRegistryMoreData);
    ::unsetenv("KELVRA_REGISTRY_FILE");
}

}  // namespace
}  // namespace testrun
