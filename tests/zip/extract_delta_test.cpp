// A delta entry applied through the game folder's door: the file found under
// its name (ASCII case ignored) is the old version, the new one replaces it
// only whole and only with the header's SHA-256, and whatever is wrong with
// the old file (modded, missing, not a file) or the delta leaves the folder
// exactly as it was, not even a temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "delta/delta_maker.h"
#include "platform/game_folder.h"
#include "platform/mapped_file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/zip_builder.h"
#include "zip/zip_package.h"

namespace {

namespace fs = std::filesystem;
using kelvra::CZipPackage;
using kelvra::DeltaOutcome;
using testsupport::Bytes;

// Text-like bytes that compress and match as a game's files do.
Bytes Version(size_t size, uint32_t seed, size_t editAt, size_t editLength) {
    Bytes out(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>('a' + (x >> 16) % 16);
    }
    for (size_t i = editAt; i < std::min(size, editAt + editLength); ++i)
        out[i] = static_cast<uint8_t>(seed + i);
    return out;
}

std::string AsText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

class ExtractDeltaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_target = m_dir.File("game");
        fs::create_directories(m_target + "/Sub");
        m_old = Version(300000, 1, 1000, 40);
        m_new = Version(310000, 2, 200000, 40);
        m_delta = MakeDelta(m_old, m_new);
    }

    Bytes MakeDelta(const Bytes& from, const Bytes& to) {
        testsupport::WriteFile(m_dir.File("from.bin"), from);
        testsupport::WriteFile(m_dir.File("to.bin"), to);
        platform::MappedFile a, b;
        EXPECT_TRUE(a.Open(m_dir.File("from.bin")));
        EXPECT_TRUE(b.Open(m_dir.File("to.bin")));
        delta::MakeOptions options;
        options.level = 1;
        options.frameTarget = 64u << 10;
        Bytes out;
        EXPECT_EQ(delta::MakeDelta(a, b, options, &out).status, delta::MakeStatus::kMade);
        return out;
    }

    // Applies entry 0 of a package holding the delta under name.
    kelvra::DeltaEntryResult Apply(const std::string& name, const Bytes& deltaBytes,
                                   const base::CancelSignal* cancel = nullptr,
                                   std::function<bool(const std::string&)> reserved = {}) {
        const ziptest::Bytes archive =
            ziptest::BuildZip({{.name = name, .data = AsText(deltaBytes), .method = 0}});
        const std::string path = m_dir.File("updater.bin");
        testsupport::WriteFile(path, archive);
        CZipPackage zip;
        zip.SetBufferSizes(1500000, 16384, 32768);
        if (reserved) zip.SetReservedNames(reserved);
        zip.Open(path, 0, archive.size(), kelvra::kOpenExisting, 0);
        kelvra::DeltaEntryResult result = zip.ApplyDeltaEntry(
            0, m_target,
            [this](uint64_t written, uint64_t total) {
                m_progress.push_back(written);
                m_total = total;
            },
            cancel);
        zip.Close(true);
        return result;
    }

    std::string Target(const std::string& relative) const { return m_target + "/" + relative; }
    // Every name below the target folder, '/'-separated and sorted.
    std::vector<std::string> Tree() const { return testsupport::ListTree(m_target); }

    testsupport::ScratchFolder m_dir;
    std::string m_target;
    Bytes m_old, m_new, m_delta;
    std::vector<uint64_t> m_progress;
    uint64_t m_total = 0;
};

TEST_F(ExtractDeltaTest, MakesTheNewVersionUnderTheSpellingOnDisk) {
    testsupport::WriteFile(Target("Sub/World.pak"), m_old);
    const auto result = Apply("sub\\world.pak.kvdelta", m_delta);
    EXPECT_EQ(result.outcome, DeltaOutcome::kApplied) << result.detail;
    EXPECT_EQ(testsupport::ReadBytes(Target("Sub/World.pak")), m_new);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Sub", "Sub/World.pak"}));
    // The bar moves with the bytes written, up to the new file's size.
    ASSERT_GT(m_progress.size(), 1u);
    EXPECT_TRUE(std::is_sorted(m_progress.begin(), m_progress.end()));
    EXPECT_EQ(m_progress.back(), m_new.size());
    EXPECT_EQ(m_total, m_new.size());
}

TEST_F(ExtractDeltaTest, TheSuffixIsFoundInAnyLetterCase) {
    testsupport::WriteFile(Target("Sub/World.pak"), m_old);
    EXPECT_EQ(Apply("Sub/World.pak.KVDelta", m_delta).outcome, DeltaOutcome::kApplied);
    EXPECT_EQ(testsupport::ReadBytes(Target("Sub/World.pak")), m_new);
}

TEST_F(ExtractDeltaTest, AFileThatIsTheNewVersionAlreadyIsLeftAsItIs) {
    testsupport::WriteFile(Target("Sub/World.pak"), m_new);
    const auto before = fs::last_write_time(Target("Sub/World.pak"));
    const auto result = Apply("Sub\\World.pak.kvdelta", m_delta);
    EXPECT_EQ(result.outcome, DeltaOutcome::kAlreadyTarget) << result.detail;
    EXPECT_EQ(testsupport::ReadBytes(Target("Sub/World.pak")), m_new);
    EXPECT_EQ(fs::last_write_time(Target("Sub/World.pak")), before);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Sub", "Sub/World.pak"}));
}

// Whatever the old file is, when it is not the delta's source nothing changes
// and the detail names the file.
TEST_F(ExtractDeltaTest, AnythingButTheSourceChangesNothing) {
    Bytes modded = m_old;
    modded[5000] ^= 1;
    Bytes longer = m_old;
    longer.push_back('x');
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* detailHas;
    };
    const std::vector<Case> cases = {
        {"a modded file of the same size",
         [&] { testsupport::WriteFile(Target("Sub/World.pak"), modded); }, "SHA-256"},
        {"a file of another size", [&] { testsupport::WriteFile(Target("Sub/World.pak"), longer); },
         "is not the file the delta applies to"},
        {"an empty file", [&] { testsupport::WriteFile(Target("Sub/World.pak"), Bytes()); },
         "is not the file the delta applies to"},
        {"no file", [] {}, "is missing"},
        {"a folder in its place", [&] { fs::create_directories(Target("Sub/World.pak/x")); },
         "not a regular file"},
        {"no folder", [&] { fs::remove_all(Target("Sub")); }, "is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_target);
        fs::create_directories(Target("Sub"));
        c.make();
        std::vector<std::pair<std::string, std::string>> before;
        for (const auto& name : Tree()) {
            before.emplace_back(name, fs::is_regular_file(Target(name))
                                          ? testsupport::ReadFile(Target(name))
                                          : std::string("(folder)"));
        }
        const auto result = Apply("Sub\\World.pak.kvdelta", m_delta);
        EXPECT_EQ(result.outcome, DeltaOutcome::kFailed);
        EXPECT_NE(result.detail.find("World.pak"), std::string::npos) << result.detail;
        EXPECT_NE(result.detail.find(c.detailHas), std::string::npos) << result.detail;
        std::vector<std::pair<std::string, std::string>> after;
        for (const auto& name : Tree()) {
            after.emplace_back(name, fs::is_regular_file(Target(name))
                                         ? testsupport::ReadFile(Target(name))
                                         : std::string("(folder)"));
        }
        EXPECT_EQ(after, before);
    }
}

TEST_F(ExtractDeltaTest, ADamagedDeltaChangesNothing) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes frameByte = m_delta;
    frameByte[frameByte.size() - 10] ^= 0x55;
    Bytes cut(m_delta.begin(), m_delta.end() - 7);
    Bytes header = m_delta;
    header[0] = 'X';
    // The target's digest changed: every frame decodes, the result is not it.
    Bytes digest = m_delta;
    digest[8 + 4 + 40 + 8] ^= 1;
    const std::vector<Case> cases = {{"a frame's byte", frameByte},
                                     {"cut short", cut},
                                     {"no mark", header},
                                     {"the target's digest", digest},
                                     {"empty", Bytes()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFile(Target("Sub/World.pak"), m_old);
        const auto result = Apply("Sub\\World.pak.kvdelta", c.bytes);
        EXPECT_EQ(result.outcome, DeltaOutcome::kFailed);
        EXPECT_NE(result.detail.find("World.pak"), std::string::npos) << result.detail;
        EXPECT_EQ(testsupport::ReadBytes(Target("Sub/World.pak")), m_old);
        EXPECT_EQ(Tree(), (std::vector<std::string>{"Sub", "Sub/World.pak"}));
    }
}

TEST_F(ExtractDeltaTest, ACancelLeavesTheOldFile) {
    testsupport::WriteFile(Target("Sub/World.pak"), m_old);
    base::CancelSignal cancel;
    cancel.Set();
    EXPECT_EQ(Apply("Sub\\World.pak.kvdelta", m_delta, &cancel).outcome, DeltaOutcome::kCancelled);
    EXPECT_EQ(testsupport::ReadBytes(Target("Sub/World.pak")), m_old);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Sub", "Sub/World.pak"}));
}

TEST_F(ExtractDeltaTest, TheRunsOwnStateIsPassedOver) {
    testsupport::WriteFile(Target("Version.ini"), m_old);
    const auto result =
        Apply("version.INI.kvdelta", MakeDelta(m_old, m_new), nullptr,
              [](const std::string& n) { return platform::FoldAsciiCase(n) == "version.ini"; });
    EXPECT_EQ(result.outcome, DeltaOutcome::kPassedOver);
    EXPECT_EQ(testsupport::ReadBytes(Target("Version.ini")), m_old);
}

TEST_F(ExtractDeltaTest, NamesThatLeaveTheFolderOrNameNoFileAreRefused) {
    fs::create_directories(m_dir.File("outside"));
    testsupport::WriteFile(m_dir.File("outside/World.pak"), m_old);
    for (const char* name : {"../outside/World.pak.kvdelta", "Sub/.kvdelta", ".kvdelta"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Apply(name, m_delta).outcome, DeltaOutcome::kFailed);
        EXPECT_EQ(testsupport::ReadBytes(m_dir.File("outside/World.pak")), m_old);
        EXPECT_EQ(Tree(), (std::vector<std::string>{"Sub"}));
    }
}

}  // namespace
