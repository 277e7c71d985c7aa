// Extracting one entry to a file or a folder under a target folder.
//
// The bytes go to a temporary file beside the target, which is flushed and
// renamed over the target only when the entry was read to its end with a
// matching CRC-32. A damaged entry, a failed write or a cancel therefore leave
// the file that was there before untouched, and a crash never leaves a torn one.
#include "platform/file.h"
#include "platform/filemeta.h"
#include "platform/folder_walk.h"
#include "platform/paths.h"
#include "platform/replace.h"
#include "zip/zip_package.h"
#include "zip/zip_paths.h"

namespace kelvra {

// Renames the finished temporary file over target; raises CFileException
// when that fails (the temporary file is gone then, the target untouched).
void CZipPackage::CommitOver(platform::Replacement& replacement, const std::string& target) {
    if (!replacement.Commit()) {
        const int error = replacement.LastErrorCode();
        int cause = CFileException::CauseFromOsError(error);
        throw CFileException(
            cause == CFileException::none ? CFileException::genericException : cause, error,
            target);
    }
}

int CZipPackage::SealEntryFile(platform::File& file, const CZipEntry& info, const std::string& name,
                               const std::string& diskTarget, bool alwaysFlush) {
    int result = 1;
    // Time and attributes on the open file, before it takes the target's
    // name: nothing is looked up by name again.
    const std::time_t modified = info.GetModTime();
    if (modified == static_cast<std::time_t>(-1) || !platform::SetFileTimes(file, modified)) {
        result = 0;
    } else if (!platform::ApplyEntryAttributes(file, info.m_externalAttr)) {
        result = -2;
    }
    if (alwaysFlush || (!m_barrier && NeedsFlush(name))) {
        if (!file.Flush()) CFileException::ThrowOsError(file.LastErrorCode(), diskTarget);
    }
    return result;
}

platform::GameFolder& CZipPackage::Door(const std::string& targetFolder) {
    if (m_door && m_door->Root() == targetFolder) return *m_door;
    m_walk.Release();
    if (m_sharedDoor && m_sharedDoor->Root() == targetFolder) {
        m_door = m_sharedDoor;
    } else {
        m_ownDoor = std::make_unique<platform::GameFolder>(targetFolder);
        m_door = m_ownDoor.get();
    }
    return *m_door;
}

bool CZipPackage::ExtractEntry(uint16_t index, const char* targetFolder, bool keepPath,
                               const char* newName, ZipProgressFn callback, void* userData,
                               uint32_t bufferSize, const base::CancelSignal* cancel) {
    // A buffer of 0 bytes could never make the read loop end.
    if (bufferSize == 0) return false;
    CZipEntry info;
    if (!GetEntryInfo(info, index)) return false;
    const std::string name = newName ? std::string(newName) : info.GetName();
    // The file system would cut the name at a zero that the checks below pass over.
    if (HasControlByte(name)) return false;
    // Nothing may be written outside the target folder.
    if (LeavesTargetFolder(name)) return false;
    const std::string part = keepPath ? RelativeEntryPath(name) : EntryFileName(name);
    if (LeavesTargetFolder(part)) return false;
    // Only the entry's part is split and converted; the target folder is the
    // system's own path and stays as given (no folder: the current one).
    std::vector<std::string> names;
    if (!EntryDiskNames(part, &names)) RaiseError(kErrBadArchive);
    platform::GameFolder& door = Door(targetFolder ? targetFolder : "");
    platform::FolderWalk& walk = m_walk;

    if (IsDirectoryEntry(index)) {
        // The target folder itself is not the entry's to mark.
        if (names.empty()) return true;
        const platform::WalkResult entered = door.EnterFolders(names, true, &walk);
        if (entered == platform::WalkResult::kLink) return false;
        // A folder that cannot be made or marked is not an error of its own: the
        // files that go into it fail when they are created.
        if (entered == platform::WalkResult::kEntered)
            platform::ApplyFolderAttributes(walk.Path(), info.m_externalAttr);
        return true;
    }

    // A file needs a name of its own below the target folder; a name that ends
    // in a separator names a folder, not a file.
    if (names.empty() || TrimTrailingSeparators(part).size() != part.size()) return false;
    // The run's own state is the run's to write: an entry must not change the
    // recorded version or free the lock that keeps a second run out.
    if (names.size() == 1 && m_reserved && m_reserved(names.back())) return true;
    if (!OpenEntry(index)) return false;
    std::string leaf = names.back();
    names.pop_back();
    const platform::WalkResult entered = door.EnterFolders(names, true, &walk);
    if (entered != platform::WalkResult::kEntered) {
        const int error = platform::LastError();
        CloseEntry(nullptr, true);
        // A link on the way is refused; a folder that could not be made (a
        // file in its place, no permission) fails with its name.
        if (entered == platform::WalkResult::kLink) return false;
        CFileException::ThrowOsError(error, walk.Path());
    }
    // Removes the temporary file on every way out but the committed one.
    platform::Replacement temporary;
    std::string spelled;
    const bool created = door.CreateReplacement(walk, leaf, &temporary, &spelled);
    const std::string diskTarget = platform::JoinFolder(walk.Path(), spelled);
    if (!created) CFileException::ThrowOsError(temporary.LastErrorCode(), diskTarget);
    // Flushed below by the package's own rule, never twice.
    temporary.FlushOnCommit(false);
    platform::File& file = temporary.file();
    const uint32_t total = callback ? info.CentralRecordSize() : 0;
    uint8_t* buffer = m_outputBuffer.Allocate(bufferSize, false);
    uint32_t written = 0;
    bool cancelled = false;
    uint32_t n = 0;
    do {
        // An entry decoded whole is written from where it was decoded, in
        // pieces of the same size: no copy.
        const uint8_t* data = nullptr;
        if (!ReadEntryInPlace(&data, bufferSize, &n)) {
            n = ReadEntry(buffer, bufferSize);
            data = buffer;
        }
        if (n != 0) {
            if (!file.Write(data, n))
                CFileException::ThrowOsError(file.LastErrorCode(), diskTarget);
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
        CloseEntry(nullptr, false);
        return true;
    }
    int result = CloseEntry(nullptr, false);  // raises kErrBadCrc on a mismatch
    // Only a whole entry is sealed: a cut one is never committed.
    if (result == 1) result = SealEntryFile(file, info, name, diskTarget);
    if (m_barrier && NeedsFlush(name)) temporary.FlushAt(m_barrier);
    // Read to its end with a matching CRC-32: the new file replaces the old one,
    // also when its time or attributes could not be set.
    if (complete) CommitOver(temporary, diskTarget);
    return cancelled || result == 1;
}

}  // namespace kelvra
