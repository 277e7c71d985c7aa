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
#include "platform/profile.h"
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

std::string InstallFile(const std::string& installDir, const char* name) {
    return installDir + "/" + name;
}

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

bool CUpdateRun::Fail(unsigned stringId, const char* code) {
    SetStatus(StatusText{stringId, code});
    m_outcome = RunOutcome::kFailed;
    return false;
}

void CUpdateRun::FindInstallDir() {
    if (m_installDirGiven) return;
    // Read access is all the run needs. Asking for full access, as an
    // administrator's tool would, fails for every user without administrator
    // rights and would send them to the folder browser each time.
    long error =
        m_regKey.Open(platform::RegistryHive::kLocalMachine, kRegistrySubkey, platform::kKeyRead);
    if (error == platform::kRegistryOk) {
        char buffer[kInstallDirSize] = {};
        error = m_regKey.QueryValue(buffer, sizeof buffer, kRegistryValue);
        if (error == platform::kRegistryOk) m_installDir = buffer;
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
    platform::File self;
    if (!self.Open(m_modulePath, platform::kRead)) return false;
    int64_t length = self.Length();
    // Bytes behind the last package (a signature) do not matter.
    return length >= 0 && static_cast<uint64_t>(length) >= end;
}

bool CUpdateRun::RunUpdate() {
    m_outcome = RunOutcome::kFailed;
    // The steps guard the data archive against running out of memory; the
    // rest of the run (Version.ini, the folder, status texts) must not end the
    // worker either: the front end would be left with no word on what happened.
    bool result = false;
    try {
        result = RunSteps();
    } catch (const std::bad_alloc&) {
        result = Fail(IDS_NO_MEMORY, "c8");
    }
    // The folder is free for the next run as soon as this one has ended.
    m_folderLock.Release();
    return result;
}

bool CUpdateRun::RunSteps() {
    FindInstallDir();
    // An empty folder would make every name relative to wherever the updater
    // was started: the package would land there and the merge look elsewhere.
    if (m_installDir.empty()) return Fail(IDS_BAD_INSTALL, "c10");

    const std::string versionFile = VersionFilePath(m_installDir);
    std::string text = platform::ReadProfileString(versionFile, kVersionSection, kCheckVersionKey,
                                                   kVersionTextMax);
    if (text.empty()) return Fail(IDS_BAD_INSTALL, "c10");
    if (ParseVersionNumber(text) != static_cast<int>(kCheckVersion))
        return Fail(IDS_NOT_UPDATABLE, "c11");
    // One run per game folder, whoever starts it. Taken before the installed
    // version is read: a run that read it while another was updating would
    // apply the old steps again over the newer files.
    if (!m_folderLock.Acquire(m_installDir)) {
        if (m_folderLock.HeldElsewhere()) return Fail(IDS_ALREADY_RUNNING, "c201");
        // No lock file can be made: nothing can be written into this folder.
        return Fail(IDS_EXTRACT_FAILED, "c7");
    }
    text = platform::ReadProfileString(versionFile, kVersionSection, kCurrentVersionKey,
                                       kVersionTextMax);
    if (text.empty()) return Fail(IDS_BAD_INSTALL, "c3");
    // Taken as unsigned, so a negative text counts as current.
    const uint32_t version = static_cast<uint32_t>(ParseVersionNumber(text));
    m_nStartVersion = m_nVersion = version;
    if (version == 0) return Fail(IDS_NOT_UPDATABLE, "c5");
    if (version >= kFinalVersion) {
        // The version reads 10 from the moment the last step is recorded, before
        // the deletion list is applied. A run that crashed or failed to write the
        // index in between left delete.lst behind; apply it now, or its entries
        // would stay in the archive for good.
        if (platform::FileExists(InstallFile(m_installDir, "delete.lst")) && !FinishUpdate()) {
            m_outcome = RunOutcome::kFailed;
            return false;
        }
        m_frontEnd.SetProgressPos(1);
        SetStatus(StatusText{IDS_DONE, ""});
        m_frontEnd.ShowMessage(StringText(IDS_NO_UPDATE_NEEDED), kCaption);
        m_outcome = RunOutcome::kNoUpdateNeeded;
        m_frontEnd.RequestClose();
        return true;
    }
    // A cut download (or a stub that never got its packages) is refused
    // before anything in the installation changes.
    if (!UpdaterFileIsWhole()) return Fail(IDS_EXTRACT_FAILED, "c12");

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
        const int index = static_cast<int>(m_nVersion) - 1;
        const uint64_t length = m_packages.PackageSizeTable[index];
        if (!HasFreeSpace(m_installDir, 3 * length)) return Fail(IDS_NO_DISK_SPACE, "c6");

        const int result = ExtractPackage(GetPackageOffset(index), length, m_installDir);
        if (result == kExtractFailed) return Fail(IDS_EXTRACT_FAILED, "c7");
        if (result == kExtractCancelled) {
            m_outcome = RunOutcome::kCancelled;
            return true;
        }
        if (!HandOffUpdatePair()) return false;
        if (!RecordVersion()) return Fail(IDS_STORE_INFO_FAILED, "c9");
        m_frontEnd.SetProgressPos(step);
    }

    // The steps are recorded, but a deletion list that did not reach the index
    // is not a completed update: say so instead of "done". The next run (the
    // version then reads 10) applies the list that is still there.
    const bool listToApply = platform::FileExists(InstallFile(m_installDir, "delete.lst"));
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

bool CUpdateRun::HandOffUpdatePair() {
    if (!platform::FileExists(InstallFile(m_installDir, "update.kvh")) ||
        !platform::FileExists(InstallFile(m_installDir, "update.kvf")))
        return true;  // no data-archive work in this step
    m_pDataArchive.reset();
    try {
        m_pDataArchive = std::make_unique<CDataArchive>(
            m_installDir, [this](const StatusText& s) { SetStatus(s); });
        m_pDataArchive->SetBodyProgress(
            [this](uint64_t copied, uint64_t total) { m_stepProgress.Merged(copied, total); });
        m_pDataArchive->LeaveFolderSyncToCaller();  // RecordVersion's barrier does it
        m_bMerged = true;
        if (!m_pDataArchive->MergeUpdate()) {
            m_outcome = RunOutcome::kFailed;  // the merge has put its own status
            return false;
        }
    } catch (const std::bad_alloc&) {
        // The worker must not die of it: the step ends like any failed step.
        return Fail(IDS_NO_MEMORY, "c8");
    }
    return true;
}

bool CUpdateRun::RecordVersion() {
    // The step's files and the folders' new names must be durable before the
    // record that says the step is done. Where the file system has a barrier,
    // the extraction flushed nothing and the merge synced no folder: one
    // barrier makes them durable, after the merge deleted the delta, whose
    // bytes are then never written back. Elsewhere each flushed as it went.
    if (platform::HasFileSystemBarrier() && !platform::FileSystemBarrier(m_installDir))
        return false;
    m_nVersion += 1;
    return platform::WriteProfileString(VersionFilePath(m_installDir), kVersionSection,
                                        kCurrentVersionKey, Format("%u", m_nVersion));
}

bool CUpdateRun::FinishUpdate() {
    const bool deleteListFound = platform::FileExists(InstallFile(m_installDir, "delete.lst"));
    m_pDataArchive.reset();
    try {
        m_pDataArchive = std::make_unique<CDataArchive>(
            m_installDir, [this](const StatusText& s) { SetStatus(s); });
        // Neither call puts a status of its own; the failure text says which
        // half failed: the index could not be read, or not written back.
        const bool mustSave = m_bMerged || deleteListFound;
        if (!m_pDataArchive->ApplyDeleteList()) {
            // Without a merge or a list there was nothing to write back, and a
            // game folder without an index has nothing to lose.
            if (mustSave) Fail(IDS_BAD_INSTALL, "c103");
            return false;
        }
        if (mustSave && !m_pDataArchive->SaveIndex()) return Fail(IDS_STORE_INFO_FAILED, "c108");
    } catch (const std::bad_alloc&) {
        return Fail(IDS_NO_MEMORY, "c8");
    }
    return true;
}

}  // namespace kelvra
