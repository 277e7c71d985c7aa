// Fault injection for the reliability harness: the environment variable
// KELVRA_FAULT="<point>:<n>[:<name part>]" makes the n-th call (counted from 1)
// of that point fail, counting only calls on paths that contain <name part>
// when one is given. Points:
//   write       a write fails with "no space"
//   open-write  opening a file for writing fails with "no space"
//   rename      a rename over a file fails with an I/O error
//   fsync       making a file durable fails with an I/O error
//   remove      deleting a file fails with an I/O error
//   fsync-folder  making a folder's entries durable fails with an I/O error
//               (POSIX; Windows has no such call)
//   alloc       a large allocation of the named file's contents (an index read
//               whole) runs out of memory (std::bad_alloc); not traced and no
//               kill point, so the numbering of the others stays as it was
//   kill        the process dies (SIGKILL, or TerminateProcess) right before
//               the n-th call of any of the points above: a crash at a precise
//               moment, with every earlier call complete and this one not begun
//
// KELVRA_FAULT_TRACE=<file> appends one line "<n> <point> <path>" per call of
// any point (numbered as "kill" counts them), so a harness can learn how many
// calls a run makes and what each one touches, then aim kills at them.
//
// KELVRA_FAULT_ERROR=<name> makes the failure report another error than the
// point's own, e.g. EINVAL, as a file system that cannot sync a folder does
// (POSIX error names; see FaultErrorNumber).
//
// KELVRA_POWER_JOURNAL=<file> appends one line per change that the platform
// layer made to the files and folders, once it is done (a file opened for
// writing, a write with its offset, a truncation, a flush, a rename, a
// removal, a folder made, a folder synced), numbered with the calls above
// that had begun by then, so that the changes a kill before call N lets
// through are those numbered below N. The bytes of every write go to
// <file>.data. From it a harness rebuilds a folder as a power cut would leave
// it: what was flushed, and any part of what was not.
//
// KELVRA_FAULT_NO_BARRIER=1 withholds the file system's barrier (syncfs), so
// that a Linux run takes the way of the systems that have none (Windows, the
// BSDs, macOS): each step's files flushed one by one, side by side, and its
// folders synced; the harnesses judge that way too.
//
// Without any of these variables nothing is injected and each check costs one load.
// Only the tests and the harnesses carry this: everything installed links
// fault_off.cpp, where FaultInjected is always false and no variable is read
// (see platform/fault/CMakeLists.txt).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class FaultPoint { kWrite, kOpenWrite, kRename, kFlush, kRemove, kSyncFolder, kAlloc };

// True when the calls above are numbered (a fault is planned, or a trace or
// journal kept): work that could run them side by side runs them in order,
// so that a number names the same call in every run.
bool CallsNumbered();
// True when KELVRA_FAULT_NO_BARRIER=1 (see above).
bool FileSystemBarrierWithheld();
// True when this call is to fail; sets errno (POSIX) to the matching error.
// Does not return when a kill is due at this call.
bool FaultInjected(FaultPoint point, const std::string& path);

// One completed change for the power-cut journal (see above). op is one of
// "open" (offset: 1 when created if missing, length: 1 when truncated),
// "write", "truncate" (length), "fsync", "rename" (path to other), "remove",
// "mkdir", "fsync-folder", "syncfs" (path: a folder of the file system made
// durable whole, by platform/barrier.h).
struct Change {
    const char* op = "";
    std::string path;
    std::string other;
    uint64_t offset = 0;
    uint64_t length = 0;
    const void* bytes = nullptr;  // for "write": length bytes
};

// True when KELVRA_POWER_JOURNAL is set, so callers gather a change's
// details (such as a write's offset) only for the harness.
bool JournalActive();
void RecordChange(const Change& change);
// A change that is a name and, for a rename, the new name; nothing is copied
// when no journal is kept.
inline void RecordChange(const char* op, const std::string& path,
                         const std::string& other = std::string()) {
    if (!JournalActive()) return;
    Change c;
    c.op = op;
    c.path = path;
    c.other = other;
    RecordChange(c);
}

// In-process fakes of a system call that fails where the tests cannot make the
// system fail: Windows that a virus scanner holds a fresh file on, that lacks
// a rename with POSIX semantics, or whose volume cannot be opened (Wine shows
// none of these), a flush that meets a write-back error, a system without a
// barrier of the file system. A test sets a fake; the call asks it before going to the
// system, and a fake that answers an error (the OS's number) makes the call
// fail with it; 0 lets the call through. Uncounted by the numbering above.
enum class FakeCall {
    kOpen,               // opening an existing file inside the game folder
    kRename,             // a rename over a file (after the POSIX-semantics try)
    kPosixRename,        // the rename with POSIX semantics (Windows 10 and later)
    kVolumeFlush,        // opening a volume to flush it (path: \\.\C:)
    kReparseTag,         // the answer is not an error but a reparse tag that the entry
                         // seems to carry, as a file or folder of a OneDrive folder not
                         // yet downloaded does (Wine cannot make one)
    kFlush,              // a file's flush (path: the file's)
    kRemove,             // a file's removal (path: the file's)
    kFileSystemBarrier,  // any answer but 0 makes the system one without a
                         // barrier of the file system (platform/barrier.h)
};
using FakeFailure = std::function<int(FakeCall call, const std::string& path)>;
// Sets the fake (an empty one: none). Not for concurrent use with the calls.
void SetFakeFailure(FakeFailure fake);
// The error a fake answers for this call, or 0.
int FakedFailure(FakeCall call, const std::string& path);
// True while a fake is set: what the system answered before must then not
// stand in for asking again (a call remembered as refused is tried anew).
bool FakesSet();

// The name of a point as KELVRA_FAULT and the trace spell it.
const char* FaultPointName(FaultPoint point);

// The number of an error name for KELVRA_FAULT_ERROR, or 0 when this OS's
// table does not know it. One definition per OS.
int FaultErrorNumber(const std::string& name);

// Ends this process at once, without unwinding, flushing or exit handlers,
// as a crash or a kill by another process would. One definition per OS.
[[noreturn]] void KillThisProcess();

}  // namespace platform
