// The fault points the reliability harness aims at. The plan is read from the
// environment at the first file call of a process, so each case runs in a
// child of its own, and the parent makes no file call through the platform.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/fault/fault.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/replace.h"
#include "tests/support/scratch_test.h"

namespace {

// Each test hands some file work to RunChild, which sets the fault variables in a fork and turns
// the way the child ended into a ChildEnd. The work reports the failed step through its return
// code, while the bytes and names left on disk show what was done by then. A fork passes no memory
// back, so exit status and files are all the parent has to check.
struct ChildEnd {
    bool killed = false;  // by SIGKILL
    // Stays -1 unless the child exited by itself, so a killed child can't pass for exit code 0.
    int exitCode = -1;
};

// Runs body in a forked child with KELVRA_FAULT and KELVRA_FAULT_TRACE set;
// body's result is the child's exit status.
ChildEnd RunChild(const std::string& fault, const std::string& trace,
                  const std::function<int()>& body, const std::string& error = "") {
    pid_t pid = ::fork();
    // The child leaves through _exit, so it neither returns into the test runner nor runs exit
    // handlers and stream flushes inherited from the parent.
    if (pid == 0) {
        ::setenv("KELVRA_FAULT", fault.c_str(), 1);
        if (!trace.empty()) ::setenv("KELVRA_FAULT_TRACE", trace.c_str(), 1);
        if (!error.empty()) ::setenv("KELVRA_FAULT_ERROR", error.c_str(), 1);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildEnd end;
    // WTERMSIG has a meaning only once WIFSIGNALED is true, hence the order. Another signal, such
    // as a crash, leaves killed false and exitCode -1.
    end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    return end;
}

using testsupport::ReadFile;

class FaultTest : public testsupport::ScratchTest {
  protected:
    // Opens name, writes "a", "b", ... one byte per call (count calls), flushes.
    static int WriteLetters(const std::string& path, int count) {
        platform::File f;
        if (!f.Open(path, platform::kWrite | platform::kCreate | platform::kTruncate)) return 10;
        for (int i = 0; i < count; ++i) {
            char c = static_cast<char>('a' + i);
            // The code tells which write failed: the third gives 22. With count above 20 these
            // codes would run into the 40 of Flush.
            if (!f.Write(&c, 1)) return 20 + i;
        }
        if (!f.Flush()) return 40;
        return 0;
    }
};

TEST_F(FaultTest, KillStopsTheProcessBeforeTheChosenCall) {
    // Calls: 1 open-write, 2..6 the writes, 7 fsync. A kill at 4 leaves "ab".
    std::string out = Path("out");
    ChildEnd end = RunChild("kill:4", "", [&] { return WriteLetters(out, 5); });
    EXPECT_TRUE(end.killed);
    // Both letters survive SIGKILL because each Write had already passed its byte to the system;
    // nothing waits in a buffer of the process.
    EXPECT_EQ(ReadFile(out), "ab");
}

TEST_F(FaultTest, KillPastTheLastCallChangesNothing) {
    std::string out = Path("out");
    // The run makes seven counted calls, so 8 is the first number never reached; closing the file
    // takes no number.
    ChildEnd end = RunChild("kill:8", "", [&] { return WriteLetters(out, 5); });
    EXPECT_FALSE(end.killed);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(ReadFile(out), "abcde");
}

TEST_F(FaultTest, KillCountsOnlyCallsOnMatchingPaths) {
    std::string skipped = Path("skipped");
    std::string aimed = Path("aimed");
    // The six calls on skipped don't count. On aimed the open is 1, the write of a is 2, and the
    // kill comes before the write of b.
    ChildEnd end = RunChild("kill:3:aimed", "", [&] {
        WriteLetters(skipped, 4);
        return WriteLetters(aimed, 4);
    });
    EXPECT_TRUE(end.killed);
    EXPECT_EQ(ReadFile(skipped), "abcd");
    EXPECT_EQ(ReadFile(aimed), "a");
}

TEST_F(FaultTest, EachPointFailsItsOwnCallAndTheRunGoesOn) {
    struct Case {
        const char* fault;
        int expectedExit;
    };
    // Here the number counts calls of the named kind alone: write:3 hits the letter at index 2,
    // hence 22, and write:9 finds just five writes, so the run ends with 0.
    const Case cases[] = {{"open-write:1", 10}, {"write:3", 22}, {"fsync:1", 40}, {"write:9", 0}};
    for (const Case& c : cases) {
        std::string out = Path("out");
        ChildEnd end = RunChild(c.fault, "", [&] { return WriteLetters(out, 5); });
        EXPECT_FALSE(end.killed) << c.fault;
        EXPECT_EQ(end.exitCode, c.expectedExit) << c.fault;
    }
}

TEST_F(FaultTest, RenameAndRemoveFailWithoutTouchingTheFiles) {
    std::string from = Path("from");
    std::string to = Path("to");
    std::ofstream(from) << "ab";
    std::ofstream(to) << "abc";
    ChildEnd end = RunChild("rename:1", "", [&] {
        // 0 means the rename failed with EIO, the error given when KELVRA_FAULT_ERROR isn't set; 1
        // is an unexpected success, 2 another error.
        return platform::RenameOver(from, to) ? 1 : (platform::LastError() == EIO ? 0 : 2);
    });
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(ReadFile(to), "abc");
    end = RunChild("remove:1", "", [&] { return platform::RemoveFile(from) ? 1 : 0; });
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(ReadFile(from), "ab");
}

TEST_F(FaultTest, TraceNumbersEveryCallAsTheKillCountsThem) {
    std::string out = Path("out");
    std::string trace = Path("trace");
    ChildEnd end = RunChild("", trace, [&] {
        int r = WriteLetters(out, 2);
        platform::RemoveFile(out);
        return r;
    });
    EXPECT_EQ(end.exitCode, 0);
    // All kinds share one count, so a traced number can be given to kill: kill:5 would stop this
    // run before the remove.
    EXPECT_EQ(ReadFile(trace), "1 open-write " + out + "\n2 write " + out + "\n3 write " + out +
                                   "\n4 fsync " + out + "\n5 remove " + out + "\n");
}

TEST_F(FaultTest, JournalRecordsEveryChangeWithItsOffsetAndBytesNumberedAsTheCalls) {
    std::string out = Path("out");
    std::string moved = Path("moved");
    std::string sub = Path("sub");
    std::string journal = Path("journal");
    ChildEnd end = RunChild("", "", [&] {
        ::setenv("KELVRA_POWER_JOURNAL", journal.c_str(), 1);
        int r = WriteLetters(out, 2);
        platform::File f;
        // Without kCreate and kTruncate the open keeps ab. The write at 5 makes the file six bytes
        // long, and the cut to 3 then drops z again.
        if (!f.Open(out, platform::kWrite) || !f.WriteAt(5, "z", 1) || !f.Truncate(3)) return 50;
        f.Close();
        platform::RenameOver(out, moved);
        platform::RemoveFile(moved);
        platform::RemoveFile(moved);  // already gone: no change to record
        platform::MakeDirectory(sub);
        platform::SyncDirectory(m_dir);
        return r;
    });
    EXPECT_EQ(end.exitCode, 0);
    // A change carries the number of the calls begun when it was done; mkdir
    // and truncate are no fault points, so they share the number before them.
    auto line = [](const char* n, const char* op, const char* offset, const char* length,
                   const char* at, const std::string& path, const std::string& other = "") {
        return std::string(n) + "\t" + op + "\t" + offset + "\t" + length + "\t" + at + "\t" +
               path + "\t" + other + "\n";
    };
    // The second remove changes nothing but still takes number 9, which mkdir then carries;
    // truncate carries 6 from the write before it, with the new length as its length. The field at
    // is the place of the written bytes in the data file: z goes to offset 5 of out but is byte 2
    // there.
    EXPECT_EQ(ReadFile(journal),
              line("1", "open", "1", "1", "0", out) + line("2", "write", "0", "1", "0", out) +
                  line("3", "write", "1", "1", "1", out) + line("4", "fsync", "0", "0", "0", out) +
                  line("5", "open", "0", "0", "0", out) + line("6", "write", "5", "1", "2", out) +
                  line("6", "truncate", "0", "3", "0", out) +
                  line("7", "rename", "0", "0", "0", out, moved) +
                  line("8", "remove", "0", "0", "0", moved) +
                  line("9", "mkdir", "0", "0", "0", sub) +
                  line("10", "fsync-folder", "0", "0", "0", m_dir));
    // Only written bytes are kept here, in order of writing; z stays although the truncate removed
    // it from out.
    EXPECT_EQ(ReadFile(journal + ".data"), "abz");
}

TEST_F(FaultTest, AFolderSyncTheFileSystemCannotDoCountsAsDoneAnIOErrorFails) {
    struct Case {
        const char* error;
        bool committed;
    };
    // What file systems without a folder sync answer, then real failures.
    const Case cases[] = {{"EINVAL", true}, {"ENOTSUP", true}, {"EOPNOTSUPP", true},
                          {"EROFS", true},  {"EIO", false},    {"ENOSPC", false},
                          {"EBADF", false}};
    for (const Case& c : cases) {
        std::string target = Path("data.kvh");
        std::ofstream(target) << "old";
        ChildEnd end = RunChild(
            "fsync-folder:1", "",
            [&] {
                platform::Replacement r;
                if (!r.Create(target) || !r.file().Write("new", 3)) return 10;
                if (r.Commit()) return 0;
                // Exit 1 is kept for a failed folder sync. By then target already holds the new
                // bytes, so a false Commit doesn't mean that the old file is still there.
                return r.FailedStep() == platform::ReplaceStep::kSyncFolder ? 1 : 2;
            },
            c.error);
        EXPECT_FALSE(end.killed) << c.error;
        EXPECT_EQ(end.exitCode, c.committed ? 0 : 1) << c.error;
        // The rename came before the sync either way; no temporary is left.
        EXPECT_EQ(ReadFile(target), "new") << c.error;
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(m_dir)) {
            files += e.is_regular_file();
        }
        EXPECT_EQ(files, 1u) << c.error;
    }
}

TEST_F(FaultTest, VersionIniOnAFileSystemWithoutFolderSyncIsWritten) {
    for (const char* error : {"EINVAL", "EIO"}) {
        std::string ini = Path("Version.ini");
        std::ofstream(ini) << "[Version]\nCurrentVersion=3\n";
        ChildEnd end = RunChild(
            "fsync-folder:1", "",
            [&] {
                return platform::WriteProfileString(ini, "Version", "CurrentVersion", "4") ? 0 : 1;
            },
            error);
        // With EIO the call reports failure although the new version is in the file: false here
        // says the rename may not outlast a power loss, not that nothing was written.
        EXPECT_EQ(end.exitCode, std::string(error) == "EINVAL" ? 0 : 1) << error;
        EXPECT_EQ(ReadFile(ini), "[Version]\nCurrentVersion=4\n") << error;
    }
}

}  // namespace
