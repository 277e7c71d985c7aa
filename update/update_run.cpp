// The update run: installation folder, Version.ini checks, one step per
// version up to 10, the final deletion list, completion.
#include "update/update_run.h"

#include <cstdio>
#include <new>

#include "dataarchive/data_archive.h"
#include "platform/barrier.h"
#include "platform/file.h"
#include "platform/folder_lock.h"
#include "platform/fs.h"
#include "platform/game_folder.h"
#include "platform/patience.h"
#include "platform/profile.h"
#include "platform/replace.h"
#include "update/version_file.h"

namespace kelvra {
namespace {

constexpr const char* kRegistrySubkey = "SOFTWARE\\Tovrek\\Kelvra";
constexpr const char* kRegistryValue = "path";
// The folder is read into a buffer of this size; a longer value counts as
// missing, as it does for the Windows registry call.
constexpr size_t kInstallDirSize = 260;
constexpr uint32_t kFinalVersion = 10;
constexpr uint32_t kCheckVersion = 2;

std::string Format(const char* format, unsigned a, unsigned b = 0) {
    char text[32];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

CUpdateRun::CUpdateRun(IUpdateFrontEnd& frontEnd, const base::CancelSignal& cancel,
                       std::string modulePath)
    : m_frontEnd(frontEnd),
      m_cancel(cancel),
      m_modulePath(std::move(modulePath)),
      m_packages(EmbeddedPackageSet()),
      m_stepProgress(frontEnd) {}

// Out of line: CDataArchive is complete only here.
CUpdateRun::~CUpdateRun() = default;

void CUpdateRun::SetInstallDir(const std::string& folder) {
    m_installDir = folder;
    m_installDirGiven = true;
}

void CUpdateRun::SetStatus(const StatusText& status) {
    m_lastStatus = status;
    m_frontEnd.SetStatusText(status.Text());
}

bool CUpdateRun::Fail(Failure failure, const std::string& detail) {
    ShowStepsDone();
    const StatusText status = StatusOf(failure);
    SetStatus(status);
    m_lastDetail = detail;
    if (!detail.empty()) m_frontEnd.ReportDetail(detail);
    m_log.Line("failed (" + status.code + ")" + (detail.empty() ? std::string() : ": " + detail));
    m_outcome = RunOutcome::kFailed;
    return false;
}

std::string CUpdateRun::WhyNot(const std::string& relative, const char* what) {
    const std::string path = m_folder.Path(relative);
    int error = 0;
    switch (m_folder.Probe(relative, &error)) {
        case platform::EntryKind::kMissing:
            return path + ": not found";
        case platform::EntryKind::kFolder:
        case platform::EntryKind::kOther:
            return path + ": " + platform::ErrorText(platform::kErrorNotRegularFile);
        case platform::EntryKind::kError:
            return path + ": " + platform::ErrorText(error);
        case platform::EntryKind::kFile:
            break;
    }
    platform::File file;
    if (!file.Open(path, platform::kRead | platform::kNoFollow))
        return path + ": " + platform::ErrorText(file.LastErrorCode());
    return path + ": " + what;
}

void CUpdateRun::ShowStepsDone() {
    // A failed step is not partly done: the bar goes back to the last step
    // that was recorded.
    if (m_stepsDone >= 0) m_frontEnd.SetProgressPos(m_stepsDone);
}

void CUpdateRun::FindInstallDir() {
    if (m_installDirGiven) return;
    // Read access is all the run needs. Asking for full access, as an
    // administrator's tool would, fails for every user without administrator
    // rights and would send them to the folder browser each time.
    long error =
        m_regKey.Open(platform::RegistryHive::kLocalMachine, kRegistrySubkey, platform::kKeyRead);
    if (error == platform::kRegistryOk) {
        std::string folder;
        error = m_regKey.QueryString(kRegistryValue, kInstallDirSize, &folder);
        if (error == platform::kRegistryOk) m_installDir = folder;
    }
    if (error != platform::kRegistryOk) {
        m_frontEnd.ShowMessage(
            std::string(StringText(IDS_BAD_INSTALL)) + " " + StringText(IDS_BROWSE), nullptr);
        BrowseForInstallDir();
    }
}

void CUpdateRun::BrowseForInstallDir() {
    std::string folder;
    if (m_frontEnd.BrowseForFolder(&folder)) m_installDir = folder;
}

bool CUpdateRun::HasFreeSpace(const std::string& folder, uint64_t need) {
    uint64_t available = 0;
    // When the drive does not say, the step goes ahead: a write that then
    // fails ends the extraction with its own status.
    if (!platform::FreeBytesAvailable(folder, &available)) return true;
    return available > need;
}

bool CUpdateRun::UpdaterFileIsWhole() {
    uint64_t end = 0;
    if (!m_packages.HasPackages() || !m_packages.EndOffset(&end)) return false;
    if (!m_self.IsOpen()) return false;
    int64_t length = m_self.Length();
    // Bytes behind the last package (a signature) do not matter.
    return length >= 0 && static_cast<uint64_t>(length) >= end;
}

RunOutcome CUpdateRun::RunUpdate() noexcept {
    try {
        m_endedInOrder = RunGuarded();
    } catch (const std::bad_alloc&) {
        // Memory ran out outside the guarded steps (the log, the outcome's
        // line): the status line says so all the same, if it still can.
        m_endedInOrder = false;
        m_outcome = RunOutcome::kFailed;
        try {
            SetStatus(StatusOf(Failure::kNoMemory));
        } catch (...) {
        }
    } catch (...) {
        // Nothing else is raised below the run; should anything be, it is a
        // failure of the run, never the end of the worker thread.
        m_endedInOrder = false;
        m_outcome = RunOutcome::kFailed;
    }
    return m_outcome;
}

bool CUpdateRun::RunGuarded() {
    m_outcome = RunOutcome::kFailed;
    m_log.Open(m_logFolder);
    m_log.Line("updater " + m_modulePath + " started");
    // A run that replaced this program's own file put the running one aside
    // under a temporary name; now that it has ended, it goes.
    if (!m_modulePath.empty()) platform::RemoveLeftoverTemporaries(m_modulePath);
    m_self.Close();
    if (!m_modulePath.empty()) m_self.Open(m_modulePath, platform::kRead);
    platform::SetOwnProgramFile(m_modulePath);
    // The steps guard the data archive against running out of memory; the
    // rest of the run (Version.ini, the folder, status texts) must not end the
    // worker either: the front end would be left with no word on what happened.
    bool result = false;
    // Waits for files that another program holds end with a Cancel, and one
    // file that is never let go ends the run after one wait, not one per file.
    platform::PatienceScope patience([this] { return m_cancel.IsSet(); });
    // The game folder is locked for the run: its leftover temporaries are
    // looked for once, not after every file the run replaces.
    platform::LeftoverSweep leftovers;
    try {
        result = RunSteps();
    } catch (const std::bad_alloc&) {
        result = Fail(Status::NoMemory());
    }

    // The folder is free for the next run as soon as this one has ended.
    m_folderLock.Release();
    LogOutcome();
    return result;
}

bool CUpdateRun::RunSteps() {
    FindInstallDir();
    // An empty folder would make every name relative to wherever the updater
    // was started: the package would land there and the merge look elsewhere.
    if (m_installDir.empty())
        return Fail(Failure::kNotInstalled,
                    "no game folder: the registry names none and none was chosen");
    m_folder = platform::GameFolder(m_installDir);
    m_log.Line("game folder " + m_installDir);

    const std::string versionFile = m_folder.Path(kVersionFileName);
    std::string text = platform::ReadProfileString(versionFile, kVersionSection, kCheckVersionKey,
                                                   kVersionTextMax);
    if (text.empty())
        return Fail(Failure::kNotInstalled,
                    WhyNot(kVersionFileName, "no CheckVersion in its [Version] section"));
    if (ParseVersionNumber(text) != static_cast<int>(kCheckVersion))
        return Fail(Failure::kWrongCheckVersion,
                    versionFile + ": CheckVersion is " + text + ", this updater needs 2");
    // A current installation with nothing left to apply needs no lock: the
    // run only says so, also where nothing can be written (a read-only game
    // folder, another user's installation). The version only ever grows, so
    // a run that reads 10 here while another updates reads the truth.
    if (InstalledVersion() >= kFinalVersion) {
        bool listLeft = false;
        if (FindStateFile("delete.lst", &listLeft) && !listLeft) return SayNoUpdateNeeded();
    }
    // One run per game folder, whoever starts it. Taken before the installed
    // version is read: a run that read it while another was updating would
    // apply the old steps again over the newer files.
    if (!m_folderLock.AcquireAt(m_folder.Path(platform::kFolderLockName))) {
        const std::string lockPath = m_folder.Path(platform::kFolderLockName);
        if (m_folderLock.HeldElsewhere())
            return Fail(Failure::kAlreadyRunning, lockPath + ": another updater holds it");
        // No lock file can be made: nothing can be written into this folder.
        return Fail(Failure::kExtractFailed,
                    lockPath + ": " + platform::ErrorText(m_folderLock.LastErrorCode()));
    }
    text = CurrentVersionText();
    if (text.empty())
        return Fail(Failure::kNoCurrentVersion,
                    WhyNot(kVersionFileName, "no CurrentVersion in its [Version] section"));
    // Taken as unsigned, so a negative text counts as current.
    const uint32_t version = static_cast<uint32_t>(ParseVersionNumber(text));
    m_nStartVersion = m_nVersion = version;
    if (version == 0)
        return Fail(Failure::kBadCurrentVersion, versionFile + ": CurrentVersion is " + text);
    if (version >= kFinalVersion) {
        // The version reads 10 from the moment the last step is recorded, before
        // the deletion list is applied. A run that crashed or failed to write the
        // index in between left delete.lst behind; apply it now, or its entries
        // would stay in the archive for good.
        bool listLeft = false;
        if (!FindStateFile("delete.lst", &listLeft))
            return Fail(Failure::kIndexUnreadable, WhyNot("delete.lst", "cannot be used"));
        RemoveMergedUpdateFiles();
        if (listLeft && !FinishUpdate()) {
            m_outcome = RunOutcome::kFailed;
            return false;
        }
        return SayNoUpdateNeeded();
    }
    // A cut download (or a stub that never got its packages) is refused
    // before anything in the installation changes.
    if (!UpdaterFileIsWhole())
        return Fail(Failure::kUpdaterIncomplete,
                    m_modulePath + ": the updater is cut short or carries no packages");

    SetStatus(StatusText{IDS_UPDATING, ""});
    const int steps = static_cast<int>(kFinalVersion - version);
    m_frontEnd.SetProgressRange(0, steps);
    for (int step = 1; step <= steps; ++step) {
        if (m_cancel.IsSet()) {
            m_outcome = RunOutcome::kCancelled;
            return false;
        }
        m_frontEnd.SetCounterText(
            Format("%d/%d", static_cast<unsigned>(step), static_cast<unsigned>(steps)));
        m_stepProgress.BeginStep(step, steps);
        m_stepsDone = step - 1;
        m_log.Line(
            "step " + Format("%d/%d", static_cast<unsigned>(step), static_cast<unsigned>(steps)) +
            ": version " + std::to_string(m_nVersion) + " to " + std::to_string(m_nVersion + 1));
        const int index = static_cast<int>(m_nVersion) - 1;
        const uint64_t length = m_packages.PackageSizeTable[index];
        if (!HasFreeSpace(m_installDir, 3 * length))
            return Fail(Status::NoSpace(m_installDir, 3 * length));

        const int result = ExtractPackage(GetPackageOffset(index), length, m_installDir);
        // A Cancel during a wait for a held file ends that file's write; the
        // step stays unrecorded as after any cancel inside an extraction.
        if (result == kExtractFailed && !m_cancel.IsSet()) return Fail(m_extractFailure);
        if (result != kExtractDone) {
            m_outcome = RunOutcome::kCancelled;
            return true;
        }
        if (!HandOffUpdatePair()) return false;
        RemoveVirtualStoreCopies();
        if (!RecordVersion()) return false;
        m_log.Line("version " + std::to_string(m_nVersion) + " recorded");
        m_frontEnd.SetProgressPos(step);
        m_stepsDone = step;
    }

    RemoveMergedUpdateFiles();
    // The steps are recorded, but a deletion list that did not reach the index
    // is not a completed update: say so instead of "done". The next run (the
    // version then reads 10) applies the list that is still there.
    bool listToApply = false;
    if (!FindStateFile("delete.lst", &listToApply))
        return Fail(Failure::kIndexUnreadable, WhyNot("delete.lst", "cannot be used"));
    if (!FinishUpdate() && (m_bMerged || listToApply)) {
        m_outcome = RunOutcome::kFailed;
        return false;
    }
    SetStatus(StatusText{IDS_DONE, ""});
    m_frontEnd.ShowMessage(StringText(IDS_DONE), kCaption);
    m_outcome = RunOutcome::kCompleted;
    m_frontEnd.RequestClose();
    return true;
}

std::string CUpdateRun::CurrentVersionText() {
    return platform::ReadProfileString(m_folder.Path(kVersionFileName), kVersionSection,
                                       kCurrentVersionKey, kVersionTextMax);
}

uint32_t CUpdateRun::InstalledVersion() {
    const std::string text = CurrentVersionText();
    return text.empty() ? 0 : static_cast<uint32_t>(ParseVersionNumber(text));
}

bool CUpdateRun::SayNoUpdateNeeded() {
    m_nStartVersion = m_nVersion = InstalledVersion();
    m_frontEnd.SetProgressPos(1);
    SetStatus(StatusText{IDS_DONE, ""});
    m_frontEnd.ShowMessage(StringText(IDS_NO_UPDATE_NEEDED), kCaption);
    m_outcome = RunOutcome::kNoUpdateNeeded;
    m_frontEnd.RequestClose();
    return true;
}

bool CUpdateRun::FindStateFile(const char* name, bool* found) {
    int error = 0;
    switch (m_folder.Probe(name, &error)) {
        case platform::EntryKind::kMissing:
            *found = false;
            return true;
        case platform::EntryKind::kFile:
            *found = true;
            return true;
        default:
            // A folder, a link, a pipe or a name that cannot be looked at:
            // not "missing", and nothing the run may open.
            *found = true;
            return false;
    }
}

bool CUpdateRun::HandOffUpdatePair() {
    bool indexThere = false, dataThere = false;
    if (!FindStateFile("update.kvh", &indexThere))
        return Fail(Failure::kExtractFailed, WhyNot("update.kvh", "cannot be used"));
    if (!FindStateFile("update.kvf", &dataThere))
        return Fail(Failure::kExtractFailed, WhyNot("update.kvf", "cannot be used"));
    m_pDataArchive.reset();
    if (!indexThere || !dataThere) return true;  // no data-archive work in this step
    try {
        m_pDataArchive =
            std::make_unique<CDataArchive>(m_folder, [this](const StatusText& s) { SetStatus(s); });
        m_pDataArchive->SetBodyProgress(
            [this](uint64_t copied, uint64_t total) { m_stepProgress.Merged(copied, total); });
        m_pDataArchive->LeaveBarrierToCaller(&m_stepBarrier);  // RecordVersion passes it
        m_pDataArchive->ShareIndexMemory(&m_indexMemory);
        m_bMerged = true;
        const Status merged = m_pDataArchive->MergeUpdate();
        if (!merged.IsOk()) return ArchiveFailed(merged);
    } catch (const std::bad_alloc&) {
        // The worker must not die of it: the step ends like any failed step.
        return Fail(Status::NoMemory());
    }
    return true;
}

void CUpdateRun::RemoveMergedUpdateFiles() {
    // Every step is recorded, so any delta still here was merged: each merge
    // removes its own, and one that could not be removed then (an I/O error,
    // a file held) is tried again once the steps are done, or by the next run
    // that finds the version at 10 with work left, instead of lying in the
    // folder for good.
    for (const char* name : {"update.kvf", "update.kvh", "update.log"}) {
        int error = 0;
        if (!m_folder.RemoveFile(name, &error))
            m_log.Line("merged " + std::string(name) +
                       " left in the folder: " + platform::ErrorText(error));
    }
}

bool CUpdateRun::ArchiveFailed(const Status& failure) {
    m_outcome = RunOutcome::kFailed;  // the data archive has put its own status
    ShowStepsDone();
    m_lastDetail = failure.Detail();
    if (!m_lastDetail.empty()) m_frontEnd.ReportDetail(m_lastDetail);
    m_log.Line("failed (" + m_lastStatus.code + "): " + m_lastDetail);
    return false;
}

bool CUpdateRun::RecordVersion() {
    const std::string versionFile = m_folder.Path(kVersionFileName);
    auto notRecorded = [&](int error) {
        return Fail(
            Failure::kVersionNotRecorded,
            versionFile + ": the new version could not be written: " + platform::ErrorText(error));
    };
    // The step's files, the merge's bodies and its new index must be durable
    // before the names that make them the game's, and data.kvh's new name
    // before the record that says the step is done: a record that a power cut
    // kept must never stand for an index it took back.
    //
    // The extraction and the merge flushed nothing but a delta's new files:
    // they handed what needs it to the step's barrier, and the merge left its
    // new index beside data.kvh and deleted the delta, whose bytes are so
    // never written back. Where the file system has a barrier the new
    // Version.ini is written beside the old one too, and the one barrier
    // makes all of it durable; elsewhere the barrier flushes the step's files
    // side by side. Then data.kvh takes its new name (with a sync of its
    // folder, or on Windows one flush of the volume where it can be opened),
    // and last the record.
    platform::ProfileWrite record;
    const bool prepared = record.Prepare(versionFile, kVersionSection, kCurrentVersionKey,
                                         Format("%u", m_nVersion + 1), &m_stepBarrier);
    const int prepareError = prepared ? 0 : platform::LastError();
    if (!m_stepBarrier.Pass(m_installDir)) {
        const int error = m_stepBarrier.LastErrorCode();
        return Fail(Failure::kVersionNotRecorded,
                    m_stepBarrier.FailedPath() + ": the step's files could not be made durable: " +
                        platform::ErrorText(error));
    }
    if (m_pDataArchive) {
        const Status committed = m_pDataArchive->CommitIndex();
        if (!committed.IsOk()) return ArchiveFailed(committed);
    }
    // The step is done; only its record may yet fail.
    m_nVersion += 1;
    if (!platform::RenameBarrier(m_installDir)) return notRecorded(platform::LastError());
    if (!prepared) return notRecorded(prepareError);
    return record.Commit() || notRecorded(platform::LastError());
}

void CUpdateRun::LogOutcome() {
    switch (m_outcome) {
        case RunOutcome::kCompleted:
            m_log.Line("update completed: version " + std::to_string(m_nVersion));
            break;
        case RunOutcome::kNoUpdateNeeded:
            m_log.Line("no update needed: version " + std::to_string(m_nVersion));
            break;
        case RunOutcome::kCancelled:
            m_log.Line("cancelled at version " + std::to_string(m_nVersion));
            break;
        case RunOutcome::kFailed:
            m_log.Line("ended without completing at version " + std::to_string(m_nVersion) +
                       "; status: " + m_lastStatus.Text());
            break;
        case RunOutcome::kNotRun:
            break;
    }
}

bool CUpdateRun::FinishUpdate() {
    bool deleteListFound = false;
    // A list that is there but cannot be looked at is not "no list".
    if (!FindStateFile("delete.lst", &deleteListFound))
        return Fail(Failure::kIndexUnreadable, WhyNot("delete.lst", "cannot be used"));
    m_pDataArchive.reset();
    try {
        m_pDataArchive =
            std::make_unique<CDataArchive>(m_folder, [this](const StatusText& s) { SetStatus(s); });
        // Neither call puts a status of its own; the failure text says which
        // half failed: the index could not be read, or not written back.
        const bool mustSave = m_bMerged || deleteListFound;
        const Status applied = m_pDataArchive->ApplyDeleteList();
        if (!applied.IsOk()) {
            // Without a merge or a list there was nothing to write back, and a
            // game folder without an index has nothing to lose.
            if (mustSave) Fail(applied);
            return false;
        }
        // Only an applied list makes a failed write a failed update: its
        // removals are then not in the index. Without one, the write only
        // trims the free-space list: the merges' indexes are committed,
        // nothing is lost, and the next merge trims again.
        if (!mustSave) return true;
        const Status saved = m_pDataArchive->SaveIndex();
        if (!saved.IsOk() && m_pDataArchive->Report().deleteListApplied) return Fail(saved);
    } catch (const std::bad_alloc&) {
        return Fail(Status::NoMemory());
    }
    return true;
}

}  // namespace kelvra
