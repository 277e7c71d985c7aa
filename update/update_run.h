// The update run: the worker's whole sequence from finding the installation
// folder to the completion message. The Win32 dialog and the terminal front
// end both drive it: they construct it with themselves as the front end, the
// cancel signal they set on Cancel / Ctrl-C, and the updater's own path, then
// call RunUpdate on a worker thread. The run touches the front end only
// through IUpdateFrontEnd, and every object it makes lives on that thread; a
// front end destroys the run (and with it the last data-archive object) only
// after the worker has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/status.h"
#include "base/strings.h"
#include "dataarchive/index_memory.h"
#include "platform/file.h"
#include "platform/folder_lock.h"
#include "platform/game_folder.h"
#include "platform/step_barrier.h"
#include "update/frontend.h"
#include "update/package_set.h"
#include "update/registry_key.h"
#include "update/run_log.h"
#include "update/step_progress.h"
#include "zip/entry_inflater.h"

namespace kelvra {

class CDataArchive;

// How the last RunUpdate ended, for a front end that reports it (the
// terminal's exit status, the taskbar's failed state).
enum class RunOutcome { kNotRun, kCompleted, kNoUpdateNeeded, kFailed, kCancelled };

// ExtractPackage's results.
enum ExtractResult : int { kExtractFailed = 0, kExtractDone = 1, kExtractCancelled = 2 };

class CUpdateRun {
  public:
    CUpdateRun(IUpdateFrontEnd& frontEnd, const base::CancelSignal& cancel, std::string modulePath);
    ~CUpdateRun();
    CUpdateRun(const CUpdateRun&) = delete;
    CUpdateRun& operator=(const CUpdateRun&) = delete;

    // Where the run keeps its log (update/run_log.h); the front ends give
    // platform::LogFolder(). Without one nothing is logged. Call before RunUpdate.
    void SetLogFolder(const std::string& folder) { m_logFolder = folder; }
    // The log file of the last run ("" when none was written).
    const std::string& LogPath() const { return m_log.Path(); }
    // A folder chosen by the caller (the terminal's --dir): the run then skips
    // the registry and the folder browser. Call before RunUpdate.
    void SetInstallDir(const std::string& folder);
    // A package set other than the one written into this program's image
    // (tests, and tools that drive the run over another updater file).
    void SetPackageSet(const PackageSet& packages) { m_packages = packages; }
    // The clock that throttles the progress within a step (tests).
    void SetProgressClock(StepProgressReporter::Clock clock) {
        m_stepProgress = StepProgressReporter(m_frontEnd, std::move(clock));
    }

    // The worker's body. It throws nothing: whatever a layer below raises ends
    // inside the run as a failure with its status line (running out of memory
    // as 更新所需的内存不足.c8), so a front end needs no catch of its own.
    RunOutcome RunUpdate() noexcept;
    // True after completion, when no update is needed and when the user
    // cancelled inside an extraction (an orderly end: the step stays
    // unrecorded); false after a failure and after a cancel seen between steps.
    bool EndedInOrder() const { return m_endedInOrder; }
    // After the last step: the deletion list, and the index written back when
    // the run merged or a list was found. False when the index could not be
    // read or written; when a merge or a list had to reach it, the status line
    // then says so (102 + "c103" or 107 + "c108") and the run does not report
    // completion.
    bool FinishUpdate();
    // Removes the deltas of merges that are all recorded (best effort).
    void RemoveMergedUpdateFiles();
    // The folder browser, when the registry does not name the folder.
    void BrowseForInstallDir();
    // True when the user may write more than need bytes on the folder's drive.
    static bool HasFreeSpace(const std::string& folder, uint64_t need);
    uint64_t GetPackageOffset(int index) const { return m_packages.GetPackageOffset(index); }
    // One package, read in place from the updater's own file, into folder.
    // kExtractDone, kExtractFailed (also for every reader exception; the
    // failure is kept for the run), or kExtractCancelled.
    int ExtractPackage(uint64_t offset, uint64_t length, const std::string& folder);
    // Makes durable what the extractions since the last call handed to the
    // step's barrier (RecordVersion does it for a step), for a tool that runs
    // an extraction alone. False when a flush or the barrier failed.
    bool PassStepBarrier(const std::string& folder) { return m_stepBarrier.Pass(folder); }

    RunOutcome Outcome() const { return m_outcome; }
    // The last status text the run or the data archive reported (empty if none).
    const StatusText& LastStatus() const { return m_lastStatus; }
    // The detail given with the last failure (empty if none).
    const std::string& LastDetail() const { return m_lastDetail; }
    const std::string& InstallDir() const { return m_installDir; }
    uint32_t StartVersion() const { return m_nStartVersion; }
    uint32_t Version() const { return m_nVersion; }
    bool Merged() const { return m_bMerged; }
    const PackageSet& Packages() const { return m_packages; }

  private:
    bool RunGuarded();
    bool RunSteps();
    void FindInstallDir();
    // detail: the path and the reason, for front ends that show it.
    bool Fail(Failure failure, const std::string& detail = std::string());
    bool Fail(const Status& status) { return Fail(status.Code(), status.Detail()); }
    // "path: reason" for a file of the game folder that could not be used.
    std::string WhyNot(const std::string& relative, const char* what);
    void ShowStepsDone();
    void SetStatus(const StatusText& status);
    // Makes the step durable and records it; false after a failure, whose
    // status is put.
    bool RecordVersion();
    bool HandOffUpdatePair();
    // The end of a step whose merge or index failed: the archive put the status.
    bool ArchiveFailed(const Status& failure);
    bool UpdaterFileIsWhole();
    // Whether one of the run's fixed files is in the game folder. False when
    // the name is there but is not a file the run can use (unreadable, a
    // folder, a link, a pipe): only "not found" counts as missing.
    bool FindStateFile(const char* name, bool* found);
    // CurrentVersion's text in Version.ini now ("" when it says nothing).
    std::string CurrentVersionText();
    // CurrentVersion as Version.ini says it now (0 when it says nothing).
    uint32_t InstalledVersion();
    // The end of a run that found the game current.
    bool SayNoUpdateNeeded();
    // Removes the current user's VirtualStore copies of the step's files and
    // of Version.ini (update/virtual_store.cpp).
    void RemoveVirtualStoreCopies();
    void LogOutcome();

    IUpdateFrontEnd& m_frontEnd;
    const base::CancelSignal& m_cancel;
    std::string m_modulePath;
    std::string m_installDir;
    bool m_installDirGiven = false;
    // The door to the installation folder, once it is known: the run's one
    // door, which the extraction and the data archive go through as well.
    platform::GameFolder m_folder;
    PackageSet m_packages;
    StepProgressReporter m_stepProgress;

    uint32_t m_nStartVersion = 0;
    uint32_t m_nVersion = 0;
    bool m_bMerged = false;
    int m_stepsDone = -1;  // steps recorded in this run; -1 before the first
    // What makes a step's files, bodies and index durable before its names
    // change (RecordVersion); outlives the merge that hands it files.
    platform::StepBarrier m_stepBarrier;
    // The index's memory, kept from one step's merge to the next.
    IndexMemory m_indexMemory;
    // The buffers of the entries each step's package decodes whole, kept
    // from one step to the next for the same reason.
    WholeEntryMemory m_wholeEntryMemory;
    std::unique_ptr<CDataArchive> m_pDataArchive;
    CRegistryKey m_regKey;
    // The updater's own file, opened once when the run starts: every package
    // is read through it, so an entry that replaces the updater (its name then
    // names the new file) does not change what the later steps read.
    platform::File m_self;
    // Held from the version check to the end of the run (and of this object).
    platform::FolderLock m_folderLock;

    RunOutcome m_outcome = RunOutcome::kNotRun;
    StatusText m_lastStatus;
    std::string m_lastDetail;
    bool m_endedInOrder = false;
    // Why the last ExtractPackage failed (the detail says "path: reason").
    Status m_extractFailure;
    // The files the last ExtractPackage wrote, relative to the game folder
    // as named on disk.
    std::vector<std::string> m_stepFiles;
    // The game folder's VirtualStore folder, found at the first step: finding
    // it asks the shell for four folders, and the game folder stays the same
    // through the steps.
    std::optional<std::string> m_virtualStore;
    std::string m_logFolder;
    CRunLog m_log;
};

}  // namespace kelvra
