// The file layer, run natively and under Wine so both OS sides are exercised.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/scratch_folder.h"

namespace {

// Runs the platform file calls against real files and checks results, positions, lengths and
// contents. The FileTest cases share a fixture that gives each test a scratch folder of its own,
// so fixed names such as new or log never meet. One File object is often closed and opened again
// for the next step, and what was written is judged through a later read, Length or FileExists.
// PathTest checks names alone and needs no folder.
class FileTest : public ::testing::Test {
  protected:
    std::string Path(const char* name) const { return m_dir + "/" + name; }

    // Must stay above m_dir: members are initialised in this order, and m_dir takes its value from
    // m_scratch.path().
    testsupport::ScratchFolder m_scratch;
    const std::string m_dir = m_scratch.path();
};

TEST_F(FileTest, WriteSeekReadAndLengthPast4GiBOffsets) {
    platform::File f;
    ASSERT_TRUE(f.Open(Path("a.bin"), platform::kRead | platform::kWrite | platform::kCreate |
                                          platform::kTruncate));
    ASSERT_TRUE(f.Write("hello world", 11));
    EXPECT_EQ(f.Length(), 11);
    EXPECT_EQ(f.Seek(6, platform::SeekOrigin::kBegin), 6);
    char buf[16] = {};
    // Asks for 16 bytes with five left: the end of the file gives a short count, then 0. The
    // zeroed buffer ends the text for EXPECT_STREQ.
    EXPECT_EQ(f.Read(buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0);
    EXPECT_EQ(f.Seek(-5, platform::SeekOrigin::kEnd), 6);
    EXPECT_EQ(f.Seek(2, platform::SeekOrigin::kCurrent), 8);
    // A 64-bit position: a sparse write beyond 4 GiB needs no real disk space.
    const int64_t far = (int64_t{1} << 32) + 7;
    // 4294967303 doesn't fit in 32 bits; cut down it would be 7, the write would fall inside the
    // text and Length would stay 11.
    ASSERT_EQ(f.Seek(far, platform::SeekOrigin::kBegin), far);
    ASSERT_TRUE(f.Write("!", 1));
    EXPECT_EQ(f.Length(), far + 1);
    ASSERT_TRUE(f.Truncate(11));
    EXPECT_EQ(f.Length(), 11);
    EXPECT_TRUE(f.Flush());
}

// Positioned reads and writes, which the merge uses for every body: the
// offset is the one given (beyond 4 GiB too), a read past the end comes back
// short, and a write past the end extends the file.
TEST_F(FileTest, ReadAtAndWriteAtUseTheGivenOffset) {
    platform::File f;
    ASSERT_TRUE(f.Open(Path("at.bin"), platform::kRead | platform::kWrite | platform::kCreate |
                                           platform::kTruncate));
    ASSERT_TRUE(f.Write("0123456789", 10));
    // Replaces bytes 3, 4 and 5 in place, though the Write before it left the position at 10.
    ASSERT_TRUE(f.WriteAt(3, "abc", 3));
    char buf[16] = {};
    EXPECT_EQ(f.ReadAt(0, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), "012abc6789");
    EXPECT_EQ(f.ReadAt(8, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "89");
    // A start at the end and one far past it both count as end of file: 0, not an error value.
    EXPECT_EQ(f.ReadAt(10, buf, sizeof buf), 0);
    EXPECT_EQ(f.ReadAt(100, buf, sizeof buf), 0);
    // Bytes 10 and 11 are never written; the gap reads as zero, which the last check sees at
    // offset 11.
    ASSERT_TRUE(f.WriteAt(12, "xy", 2));
    EXPECT_EQ(f.Length(), 14);
    const uint64_t far = (uint64_t{1} << 32) + 3;
    ASSERT_TRUE(f.WriteAt(far, "z", 1));
    EXPECT_EQ(f.Length(), static_cast<int64_t>(far + 1));
    EXPECT_EQ(f.ReadAt(far, buf, 4), 1);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(f.ReadAt(11, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), std::string("\0xy", 3));
}

TEST_F(FileTest, AppendWritesGoToTheEnd) {
    {
        platform::File f;
        ASSERT_TRUE(
            f.Open(Path("log"), platform::kWrite | platform::kCreate | platform::kTruncate));
        ASSERT_TRUE(f.Write("abc", 3));
    }
    platform::File f;
    ASSERT_TRUE(f.Open(Path("log"), platform::kWrite | platform::kAppend));
    // kAppend outweighs the position: without it de would overwrite ab and leave dec.
    f.Seek(0, platform::SeekOrigin::kBegin);
    ASSERT_TRUE(f.Write("de", 2));
    f.Close();
    ASSERT_TRUE(f.Open(Path("log"), platform::kRead));
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "abcde");
}

TEST_F(FileTest, OpenFailuresAndWholeFileOperations) {
    platform::File f;
    EXPECT_FALSE(f.Open(Path("missing"), platform::kRead));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(platform::IsNotFoundError(f.LastErrorCode()));

    // kExclusive makes the open fail when the name exists, so this one succeeds and the next, with
    // the same flags, doesn't.
    ASSERT_TRUE(f.Open(Path("new"), platform::kWrite | platform::kCreate | platform::kExclusive));
    f.Close();
    EXPECT_FALSE(f.Open(Path("new"), platform::kWrite | platform::kCreate | platform::kExclusive));

    EXPECT_TRUE(platform::FileExists(Path("new")));
    EXPECT_FALSE(platform::IsDirectory(Path("new")));
    EXPECT_TRUE(platform::MakeDirectory(Path("sub")));
    EXPECT_TRUE(platform::MakeDirectory(Path("sub")));  // exists already
    EXPECT_TRUE(platform::IsDirectory(Path("sub")));
    EXPECT_FALSE(platform::MakeDirectory(Path("new")));  // a file of that name

    // Rename over an existing file replaces it.
    ASSERT_TRUE(f.Open(Path("other"), platform::kWrite | platform::kCreate | platform::kTruncate));
    ASSERT_TRUE(f.Write("xyz", 3));
    // Closed before the rename, since Windows refuses to move a file held open without delete
    // sharing.
    f.Close();
    EXPECT_TRUE(platform::RenameOver(Path("other"), Path("new")));
    EXPECT_FALSE(platform::FileExists(Path("other")));
    ASSERT_TRUE(f.Open(Path("new"), platform::kRead));
    // new was created empty, so length 3 shows that the content of other arrived.
    EXPECT_EQ(f.Length(), 3);
    f.Close();

    EXPECT_TRUE(platform::RemoveFile(Path("new")));
    EXPECT_TRUE(platform::RemoveFile(Path("new")));  // already gone
    EXPECT_FALSE(platform::FileExists(Path("new")));
}

// A file that cannot be used becomes a Status with the system's own text of
// the failure: the row of a file that cannot be read or written, and the
// detail "cannot <what> <path>: <text>".
TEST_F(FileTest, IoErrorCarriesTheSystemsText) {
    platform::File f;
    const std::string missing = Path("missing.bin");
    ASSERT_FALSE(f.Open(missing, platform::kRead));
    const int error = f.LastErrorCode();
    EXPECT_TRUE(platform::IsNotFoundError(error));
    const kelvra::Status status = platform::IoError(missing, "open", error);
    EXPECT_FALSE(status.IsOk());
    EXPECT_EQ(status.Code(), kelvra::Failure::kExtractFailed);
    EXPECT_FALSE(platform::ErrorText(error).empty());
    // The expected text is built from ErrorText, since the system's wording differs between
    // platforms.
    EXPECT_EQ(status.Detail(), "cannot open " + missing + ": " + platform::ErrorText(error));
}

TEST(PathTest, ParentFolderAndTemporaryNames) {
    EXPECT_EQ(platform::ParentFolder("C:\\game\\data.kvh"), "C:\\game");
    EXPECT_EQ(platform::ParentFolder("/g/x/data.kvh"), "/g/x");
    // No separator means no folder part, while a file in the root keeps the slash, which tells the
    // two cases apart.
    EXPECT_EQ(platform::ParentFolder("data.kvh"), "");
    EXPECT_EQ(platform::ParentFolder("/data.kvh"), "/");
    // Same target, different names, both in the target's own folder, where a later rename stays on
    // one file system.
    std::string a = platform::TemporaryPathBeside("/g/data.kvh");
    std::string b = platform::TemporaryPathBeside("/g/data.kvh");
    EXPECT_NE(a, b);
    EXPECT_EQ(platform::ParentFolder(a), "/g");
}

}  // namespace

namespace {

TEST_F(FileTest, LeftoverTemporariesOfAKilledReplacementAreRemoved) {
    // A leftover is the target's name, two numbers and .tmp. x isn't a number, 1.tmp has one
    // number too few, and Other.ini belongs to another target.
    const char* names[] = {"Version.ini",         "Version.ini.123.4.tmp", "Version.ini.9.0.tmp",
                           "Version.ini.x.0.tmp", "Version.ini.1.tmp",     "Other.ini.1.2.tmp",
                           "Version.ini.bak"};
    for (const char* n : names) {
        platform::File f;
        ASSERT_TRUE(f.Open(Path(n), platform::kWrite | platform::kCreate | platform::kTruncate));
    }
    ASSERT_TRUE(platform::MakeDirectory(Path("Version.ini.5.6.tmp")));  // a folder is never touched
    platform::RemoveLeftoverTemporaries(Path("Version.ini"));
    EXPECT_TRUE(platform::FileExists(Path("Version.ini")));
    EXPECT_FALSE(platform::FileExists(Path("Version.ini.123.4.tmp")));
    EXPECT_FALSE(platform::FileExists(Path("Version.ini.9.0.tmp")));
    for (const char* kept :
         {"Version.ini.x.0.tmp", "Version.ini.1.tmp", "Other.ini.1.2.tmp", "Version.ini.bak"}) {
        EXPECT_TRUE(platform::FileExists(Path(kept))) << kept;
    }
    EXPECT_TRUE(platform::IsDirectory(Path("Version.ini.5.6.tmp")));
}

}  // namespace
