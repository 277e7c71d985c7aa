// Replacing a file whole or not at all, the one way every writer of the
// updater and of the publisher's tool does it: the new bytes go to a
// temporary file beside the target, which is flushed, renamed over the target,
// and the folder is synced so that the rename itself survives a power cut.
// A crash or a failure at any moment leaves the old file or the new one.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/folder_walk.h"
#include "platform/step_barrier.h"

namespace platform {

// The step of a replacement that failed, for the callers' messages.
enum class ReplaceStep { kNone, kCreate, kFlush, kRename, kSyncFolder };

class Replacement {
  public:
    Replacement() = default;
    // An uncommitted temporary file is closed and removed.
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Names the temporary file for target and creates it (exclusively) for
    // writing; extraFlags adds e.g. kRead for writers that read back.
    bool Create(const std::string& target, unsigned extraFlags = 0);
    // Only names the temporary file, for a writer that opens it itself; it is
    // removed all the same when the replacement is not committed.
    void Reserve(const std::string& target);
    // Create for name inside the deepest folder walk holds, relative to that
    // folder (POSIX: created with openat and committed with renameat in the
    // held folder), so that a folder swapped for a link after the walk cannot
    // lead the file outside the game folder. The walk must stay entered until
    // Commit or Abandon.
    bool CreateIn(const FolderWalk& walk, const std::string& name, unsigned extraFlags = 0);

    File& file() { return m_file; }
    const std::string& TemporaryPath() const { return m_temporary; }
    const std::string& Target() const { return m_target; }

    // Whether FinishWriting flushes (default yes). A writer that flushes by
    // its own rule (or leaves it to one barrier for a whole step) says no.
    void FlushOnCommit(bool flush) { m_flushOnCommit = flush; }
    // Leaves the flush to a step's barrier: FinishWriting hands the open file
    // to it instead of flushing and closing it, and the rename comes before
    // the flush. Only for a file that the step writes again after a crash
    // before its barrier (a new index, a whole entry of a package): a rename
    // that a power cut keeps may then stand for bytes it lost.
    void FlushAt(StepBarrier* barrier) { m_barrier = barrier; }
    // Flushes (unless told not to) and closes the temporary file (when
    // Create opened it), or hands it to the barrier of FlushAt.
    bool FinishWriting();
    // FinishWriting when not done yet, then renames the temporary file over
    // the target and syncs the folder (or leaves that to this thread's
    // FolderSyncBatch). A folder sync that the file system does
    // not support counts as done. On Windows, a target that another program
    // holds open is waited out (platform/patience.h). After a success the
    // leftovers of killed earlier replacements of target are removed. On a
    // failure before the rename the temporary file is removed and the target
    // is untouched; a failed folder sync leaves the new file in place, but
    // not known to be durable, and is a failure all the same.
    bool Commit();
    // Drops the temporary file: closed and removed.
    void Abandon();

    ReplaceStep FailedStep() const { return m_failedStep; }
    // The OS error of the failed step.
    int LastErrorCode() const { return m_lastError; }

  private:
    bool Fail(ReplaceStep step, int error);

    // The system's part of CreateIn and of the commit's rename.
    bool OpenIn(const FolderWalk& walk, const std::string& temporaryName, unsigned extraFlags);
    bool RenameInFolder();
    void RemoveInFolder();

    File m_file;
    NativeHandle m_folder = kNoHandle;  // the held folder of CreateIn, not owned
    std::string m_name;                 // the target's name in it
    std::string m_target;
    std::string m_temporary;
    bool m_committed = false;
    bool m_flushOnCommit = true;
    StepBarrier* m_barrier = nullptr;
    ReplaceStep m_failedStep = ReplaceStep::kNone;
    int m_lastError = 0;
};

// The names of temporaries per folder, each folder listed at its first use;
// the removed ones leave the list.
class TemporaryNames {
  public:
    // Removes target's leftover temporaries (see RemoveLeftoverTemporaries).
    void RemoveLeftovers(const std::string& target);

  private:
    std::map<std::string, std::vector<std::string>> m_byFolder;
};

// Replacements that must be durable together: while a batch is open on this
// thread, Replacement::Commit leaves its folder sync to the batch, and
// SyncFolders syncs each folder once, however many files were renamed in it.
// Until then the renamed files are written but their new names are not known
// to be durable. Batches nest; the innermost one takes the folders.
class FolderSyncBatch {
  public:
    FolderSyncBatch();
    // An unsynced batch syncs nothing: its caller failed before its group was done.
    ~FolderSyncBatch();
    FolderSyncBatch(const FolderSyncBatch&) = delete;
    FolderSyncBatch& operator=(const FolderSyncBatch&) = delete;

    // A folder whose new names the batch makes durable (e.g. one where a
    // folder was made).
    void Add(const std::string& folder) { m_folders.insert(folder); }
    // Syncs every folder added since the last call; false on the first real
    // failure (LastError() tells why), as SyncDirectory.
    bool SyncFolders();
    // Removes the leftover temporaries of target (see RemoveLeftoverTemporaries),
    // reading each folder once per batch (or per LeftoverSweep, when one is
    // open): a package of n files in one folder would otherwise list that
    // folder n times.
    void RemoveLeftovers(const std::string& target);

    // The batch open on this thread, or null.
    static FolderSyncBatch* Current();

  private:
    std::set<std::string> m_folders;
    TemporaryNames m_temporaryNames;
    FolderSyncBatch* m_outer = nullptr;
};

// The leftover temporaries of a whole run: while a sweep is open on this
// thread, every commit on it (batched or not) takes a folder's temporary
// names from the sweep, so each folder is listed once per run instead of
// once per replaced file or package. For a run that holds its folders
// locked: only it makes temporaries there meanwhile, and its own are renamed
// away before their target's leftovers are looked for. Sweeps nest; the
// innermost one keeps the names.
class LeftoverSweep {
  public:
    LeftoverSweep();
    ~LeftoverSweep();
    LeftoverSweep(const LeftoverSweep&) = delete;
    LeftoverSweep& operator=(const LeftoverSweep&) = delete;

    // The sweep open on this thread, or null.
    static LeftoverSweep* Current();
    // Removes the leftover temporaries of target: the sweep's when one is
    // open on this thread, else from a listing of its folder made now.
    static void RemoveLeftoversOf(const std::string& target);

  private:
    TemporaryNames m_temporaryNames;
    LeftoverSweep* m_outer = nullptr;
};

// Renames from over to. On Windows the rename with POSIX semantics is tried
// first (Windows 10 and later; it replaces a target that others hold open with
// delete sharing), the plain one where the system lacks it; a sharing
// violation or a denied access (another program holds a file) is waited out
// as platform/patience.h says. POSIX renames over open files: one try.
bool RenameOverPatiently(const std::string& from, const std::string& to);

// The updater's own file, when it is not the running program's (tests, or
// the POSIX run over a Windows updater): a replacement of it that Windows
// refuses because the run holds it open goes the way a running program's
// does (put aside under a temporary name, removed by the next run).
void SetOwnProgramFile(const std::string& path);

// True when a folder sync failed only because the file system cannot sync a
// folder (several network, FUSE and encrypted file systems refuse it), not
// because of an I/O error.
bool IsFolderSyncUnsupported(int error);

}  // namespace platform
