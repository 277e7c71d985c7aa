// One package, read in place from the updater's own file and extracted into
// the installation folder. Everything the reader raises (its own ZIP errors,
// file errors, out of memory) ends the package here as a failed extraction
// (zip/reader_failure.h), never the process.
#include <set>
#include <vector>

#include "delta/delta_format.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/folder_lock.h"
#include "platform/game_folder.h"
#include "platform/paths.h"
#include "platform/replace.h"
#include "update/update_run.h"
#include "update/version_file.h"
#include "zip/reader_failure.h"
#include "zip/zip_package.h"
#include "zip/zip_paths.h"

namespace kelvra {
namespace {

constexpr int kWriteBufferSize = 1500000;
constexpr int kReadBufferSize = 16384;
constexpr int kSearchBufferSize = 32768;
// The largest piece of an entry written at once. Every write has a cost of
// its own besides its bytes (under Wine a pass through its layers, on ext4
// the inode's times): 11 MB in pieces of 64 KB took 3.1 ms on POSIX and
// 4 ms under Wine, in pieces of 1 MB 1.6 and 1.8 ms. An entry decoded whole
// is written from its decoded memory; others through a buffer of this size.
constexpr uint32_t kEntryBufferSize = 1u << 20;

// The folders below folder that the entry's path runs through, by the names
// extraction gives them on disk.
void AddEntryFolders(const std::string& folder, const std::string& entryName,
                     std::set<std::string>* folders) {
    std::vector<std::string> names;
    if (!EntryDiskNames(DirectoryOf(RelativeEntryPath(entryName)), &names)) return;
    std::string path = folder;
    for (const std::string& name : names) {
        path = platform::JoinFolder(path, name);
        folders->insert(path);
    }
}

// The entry's file, relative to the game folder as named on disk (folders left out).
void AddEntryFile(const std::string& entryName, std::vector<std::string>* files) {
    std::vector<std::string> names;
    const std::string relative = RelativeEntryPath(entryName);
    // A folder's entry ends with a separator (whole characters of the code page).
    if (relative.empty() || TrimTrailingSeparators(relative).size() != relative.size()) return;
    if (!EntryDiskNames(relative, &names) || names.empty()) return;
    std::string path;
    for (const std::string& name : names) path = path.empty() ? name : path + "/" + name;
    files->push_back(path);
}

// name is file (lower case) as Windows finds it: ASCII case ignored.
bool IsNamed(const std::string& name, const char* file) {
    return platform::FoldAsciiCase(name) == file;
}

// Files of the run's own state: the recorded version and the lock. An entry
// by one of these names (a build folder's Version.ini shipped by mistake) is
// passed over: it would make a rerun skip steps never done, or free the lock
// while this run holds it.
bool IsRunStateName(const std::string& name) {
    return IsNamed(name, platform::FoldAsciiCase(kVersionFileName).c_str()) ||
           IsNamed(name, platform::FoldAsciiCase(platform::kFolderLockName).c_str());
}

bool IsUpdateData(const std::string& name) {
    return IsNamed(name, "update.kvf");
}

// The step's delta is read by the merge in this run and, after a crash before
// the merge's index is committed, extracted again; once it is committed
// nothing reads it. So it is never flushed.
bool NeedsFlush(const std::string& name) {
    return !IsUpdateData(name) && !IsNamed(name, "update.kvh");
}

// The bytes an entry writes: a delta's new file (its header says how large),
// any other entry's own size.
uint64_t WrittenBytes(CZipPackage& zip, uint16_t index, const CZipEntry& entry) {
    if (!delta::IsDeltaName(entry.GetName())) return entry.m_uncompressedSize;
    delta::DeltaHeader header;
    std::string error;
    // A damaged delta fails when it is applied; its own size stands in until then.
    return zip.ReadDeltaHeader(index, &header, &error) ? header.target.size
                                                       : entry.m_uncompressedSize;
}

// The bytes the package writes, and those of them that update.kvf takes
// (the merge copies them again), from the central directory and the
// deltas' headers.
void PackageSizes(CZipPackage& zip, std::vector<uint64_t>* written, uint64_t* total,
                  uint64_t* mergeBytes) {
    *total = *mergeBytes = 0;
    written->assign(static_cast<size_t>(zip.GetEntryCount()), 0);
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        CZipEntry entry;
        if (!zip.GetEntryInfo(entry, static_cast<uint16_t>(i))) continue;
        (*written)[static_cast<size_t>(i)] = WrittenBytes(zip, static_cast<uint16_t>(i), entry);
        *total += (*written)[static_cast<size_t>(i)];
        if (IsUpdateData(entry.GetName())) *mergeBytes += entry.m_uncompressedSize;
    }
}

// The entry writer's progress is per entry; the step's counts the package.
struct ExtractionProgress {
    StepProgressReporter* reporter;
    uint64_t entriesBefore;  // bytes of the entries already extracted

    static bool OnBuffer(uint32_t, uint32_t written, void* self) {
        auto* p = static_cast<ExtractionProgress*>(self);
        p->reporter->Extracted(p->entriesBefore + written);
        return true;
    }
};

}  // namespace

int CUpdateRun::ExtractPackage(uint64_t offset, uint64_t length, const std::string& folder) {
    m_extractFailure = Status::Ok();
    m_stepFiles.clear();
    // The package's files become durable together: every folder that
    // received entries (and the ones made for them) is synced once at the
    // end, before the merge may commit an index that goes with them.
    platform::FolderSyncBatch batch;
    std::set<std::string> folders;
    try {
        CZipPackage zip;
        zip.SetBufferSizes(kWriteBufferSize, kReadBufferSize, kSearchBufferSize);
        // The files that need it are made durable by the step's barrier
        // (RecordVersion), after they took their names.
        zip.SetFlushFilter(NeedsFlush);
        zip.SetStepBarrier(&m_stepBarrier);
        zip.ShareWholeEntryMemory(&m_wholeEntryMemory);
        zip.SetReservedNames(IsRunStateName);
        // The run's door: the game folder is listed once for the whole run.
        zip.ShareDoor(&m_folder);
        // Opened once (RunUpdate opens it first); never again by name.
        if (!m_self.IsOpen() && !m_self.Open(m_modulePath, platform::kRead))
            CFileException::ThrowOsError(m_self.LastErrorCode(), m_modulePath);
        zip.Open(m_self, offset, length, kOpenExisting, 0);
        uint64_t totalBytes = 0, mergeBytes = 0;
        std::vector<uint64_t> written;
        PackageSizes(zip, &written, &totalBytes, &mergeBytes);
        m_stepProgress.BeginExtraction(totalBytes, mergeBytes);
        // A step whose deltas do not fit the files in the folder (a modded or
        // damaged file) fails before any of its entries is written.
        for (int i = 0; i < zip.GetEntryCount(); ++i) {
            const auto index = static_cast<uint16_t>(i);
            CZipEntry entry;
            if (!zip.GetEntryInfo(entry, index) || !delta::IsDeltaName(entry.GetName())) continue;
            const DeltaEntryResult fits = zip.CheckDeltaEntry(index, folder, &m_cancel);
            if (fits.outcome == DeltaOutcome::kFailed) {
                m_extractFailure = Status::Of(Failure::kExtractFailed, fits.detail);
                return kExtractFailed;
            }
            if (fits.outcome == DeltaOutcome::kCancelled) {
                zip.Close(false);
                return kExtractCancelled;
            }
        }
        ExtractionProgress progress{&m_stepProgress, 0};
        for (int i = 0; i < zip.GetEntryCount(); ++i) {
            const auto index = static_cast<uint16_t>(i);
            CZipEntry entry;
            if (zip.GetEntryInfo(entry, index) && delta::IsDeltaName(entry.GetName())) {
                const DeltaEntryResult applied = zip.ApplyDeltaEntry(
                    index, folder,
                    [&](uint64_t done, uint64_t) {
                        m_stepProgress.Extracted(progress.entriesBefore + done);
                    },
                    &m_cancel);
                if (applied.outcome == DeltaOutcome::kFailed) {
                    m_extractFailure = Status::Of(Failure::kExtractFailed, applied.detail);
                    return kExtractFailed;
                }
                if (applied.outcome == DeltaOutcome::kCancelled) {
                    zip.Close(false);
                    return kExtractCancelled;
                }
                AddEntryFolders(folder, entry.GetName(), &folders);
                // The file the delta replaced, as any entry's.
                AddEntryFile(delta::DeltaTargetName(entry.GetName()), &m_stepFiles);
                progress.entriesBefore += written[index];
                if (m_cancel.IsSet()) {
                    zip.Close(false);
                    return kExtractCancelled;
                }
                continue;
            }
            if (!zip.ExtractEntry(index, folder, true, nullptr, ExtractionProgress::OnBuffer,
                                  &progress, kEntryBufferSize, &m_cancel)) {
                CZipEntry refused;
                std::string name;
                if (zip.GetEntryInfo(refused, index))
                    name = platform::Printable(refused.GetName(), platform::ActiveCodePage());
                m_extractFailure = Status::Of(
                    Failure::kExtractFailed,
                    "entry '" + name +
                        "': refused (a name that leaves the game folder, a link on its way) or "
                        "its time and attributes could not be set");
                return kExtractFailed;
            }
            if (zip.GetEntryInfo(entry, index)) {
                AddEntryFolders(folder, entry.GetName(), &folders);
                AddEntryFile(entry.GetName(), &m_stepFiles);
                progress.entriesBefore += written[index];
            }
            if (m_cancel.IsSet()) {
                zip.Close(false);
                return kExtractCancelled;
            }
        }
        zip.Close(false);
    } catch (...) {
        // Whatever the reader or a library below it raises: still this
        // package's failure, never the end of the worker thread.
        m_extractFailure = ReaderFailure();
        return kExtractFailed;
    }
    // A barrier of the file system makes the new names durable too.
    if (platform::StepBarrier::CoversEveryFile()) return kExtractDone;
    batch.Add(folder);
    for (const std::string& f : folders) batch.Add(f);
    if (!batch.SyncFolders()) {
        m_extractFailure = Status::Of(Failure::kExtractFailed,
                                      folder + ": the extracted files could not be made durable: " +
                                          platform::ErrorText(platform::LastError()));
        return kExtractFailed;
    }
    return kExtractDone;
}

}  // namespace kelvra
