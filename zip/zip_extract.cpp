// Extracting one entry to a file or a folder under a target folder.
//
// The bytes go to a temporary file beside the target, which is flushed and
// renamed over the target only when the entry was read to its end with a
// matching CRC-32. A damaged entry, a failed write or a cancel therefore leave
// the file that was there before untouched, and a crash never leaves a torn one.
#include "platform/file.h"
#include "platform/filemeta.h"
#include "platform/replace.h"
#include "zip/zip_package.h"
#include "zip/zip_paths.h"

namespace kelvra {
namespace {

// Renames the finished temporary file over target; raises CFileException
// when that fails (the temporary file is gone then, the target untouched).
void CommitOver(platform::Replacement& replacement, const std::string& target) {
    if (!replacement.Commit()) {
        const int error = replacement.LastErrorCode();
        int cause = CFileException::CauseFromOsError(error);
        throw CFileException(
            cause == CFileException::none ? CFileException::genericException : cause, error,
            target);
    }
}

}  // namespace

bool CZipPackage::ExtractEntry(uint16_t index, const char* targetFolder, bool keepPath,
                               const char* newName, ZipProgressFn callback, void* userData,
                               uint32_t bufferSize, const platform::CancelSignal* cancel) {
    // A buffer of 0 bytes could never make the read loop end.
    if (bufferSize == 0) return false;
    CZipEntry info;
    if (!GetEntryInfo(info, index)) return false;
    const std::string name = newName ? std::string(newName) : info.GetName();
    // Nothing may be written outside the target folder.
    if (LeavesTargetFolder(name)) return false;
    const std::string part = keepPath ? RelativeEntryPath(name) : EntryFileName(name);
    if (LeavesTargetFolder(part)) return false;

    // The target folder without trailing separators, then one '\' and the part;
    // no folder means the current one (not the root of the drive).
    const std::string folder = targetFolder ? targetFolder : "";
    std::string target;
    if (!folder.empty()) target = TrimTrailingSeparators(folder) + '\\';
    target += part;

    if (IsDirectoryEntry(index)) {
        // A folder that cannot be made or marked is not an error of its own: the
        // files that go into it fail when they are created.
        CreateFolderPath(target);
        platform::ApplyEntryAttributes(DiskPath(TrimTrailingSeparators(target)),
                                       info.m_uExternalAttr);
        return true;
    }

    if (!OpenEntry(index)) return false;
    CreateFolderPath(DirectoryOf(target));
    const std::string diskTarget = DiskPath(target);
    // Removes the temporary file on every way out but the committed one.
    platform::Replacement temporary;
    temporary.Reserve(diskTarget);
    CFile file;  // declared after the temporary file: closed before it is removed
    CFileException error;
    if (!file.Open(temporary.TemporaryPath(),
                   CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite, &error)) {
        throw error;
    }
    const uint32_t total = callback ? info.CentralRecordSize() : 0;
    uint8_t* buffer = m_outputBuffer.Allocate(bufferSize, false);
    uint32_t written = 0;
    bool cancelled = false;
    uint32_t n = 0;
    do {
        n = ReadEntry(buffer, bufferSize);
        if (n != 0) {
            file.Write(buffer, n);
            written += n;
            if (callback && !callback(total, written, userData)) break;
        }
        // Polled after each buffer written, never inside a write.
        if (cancel && cancel->IsSet()) {
            cancelled = true;
            break;
        }
    } while (n == bufferSize);

    const bool complete = m_read.m_nUncompressedLeft == 0;
    if (cancelled && !complete) {
        // Cut short: the old file stays; the temporary one goes with `temporary`.
        file.Close();
        CloseEntry(nullptr, false);
        return true;
    }
    file.Flush();
    const int result = CloseEntryFile(file);  // raises kErrBadCrc on a mismatch
    // Read to its end with a matching CRC-32: the new file replaces the old one,
    // also when its time or attributes could not be set.
    if (complete) CommitOver(temporary, diskTarget);
    return cancelled || result == 1;
}

}  // namespace kelvra
