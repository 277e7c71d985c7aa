// A delta entry applied to the file it changes in the target folder.
//
// The old file is opened through the door (names matched as Windows matches
// them, only a regular file, never through a link) and mapped; the new version
// goes to a temporary file made relative to the held folder, as an extracted
// entry's does, and takes the old file's name only when the whole entry was
// read with a matching CRC-32 and the result has the SHA-256 the delta's
// header names. The temporary file is made only once the old file is known to
// be the delta's source, so a modded, damaged or missing file leaves the
// folder exactly as it was.
#include <algorithm>
#include <limits>

#include "delta/delta_apply.h"
#include "platform/file.h"
#include "platform/mapped_file.h"
#include "platform/paths.h"
#include "platform/replace.h"
#include "zip/zip_package.h"
#include "zip/zip_paths.h"

namespace kelvra {
namespace {

DeltaEntryResult Failed(std::string detail) {
    return {DeltaOutcome::kFailed, std::move(detail)};
}

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : "/") + n;
    return out;
}

}  // namespace

bool CZipPackage::ReadDeltaHeader(uint16_t index, delta::DeltaHeader* header, std::string* error) {
    uint8_t bytes[delta::kHeaderSize];
    if (!OpenEntry(index)) {
        *error = "the entry cannot be opened";
        return false;
    }
    uint32_t got = 0;
    try {
        got = ReadEntry(bytes, sizeof bytes);
    } catch (...) {
        CloseEntry(nullptr, true);
        throw;
    }
    CloseEntry(nullptr, true);
    return delta::DecodeHeader(bytes, got, header, error);
}

DeltaEntryResult CZipPackage::ApplyDeltaEntry(uint16_t index, const std::string& targetFolder,
                                              const DeltaProgressFn& progress,
                                              const base::CancelSignal* cancel) {
    CZipEntry info;
    if (!GetEntryInfo(info, index)) return Failed("no entry " + std::to_string(index));
    const std::string name = info.GetName();
    // The same refusals as any entry's name: nothing outside the target folder.
    if (!delta::IsDeltaName(name) || HasControlByte(name) || LeavesTargetFolder(name))
        return Failed("refused: a name that leaves the game folder");
    const std::string part = RelativeEntryPath(delta::DeltaTargetName(name));
    if (LeavesTargetFolder(part)) return Failed("refused: a name that leaves the game folder");
    std::vector<std::string> names;
    if (!EntryDiskNames(part, &names)) RaiseError(kErrBadArchive);
    if (names.empty() || TrimTrailingSeparators(part).size() != part.size())
        return Failed("refused: the delta names no file");
    const std::string relative = Joined(names);
    // The run's own state is never an entry's to change, whole or by a delta.
    if (names.size() == 1 && m_reserved && m_reserved(names.back()))
        return {DeltaOutcome::kPassedOver, std::string()};

    platform::GameFolder& door = Door(targetFolder);
    int probeError = 0;
    switch (door.Probe(relative, &probeError)) {
        case platform::EntryKind::kFile:
            break;
        case platform::EntryKind::kMissing:
            return Failed(relative +
                          " is missing: the delta changes the file of the version before, "
                          "which is not there");
        case platform::EntryKind::kError:
            return Failed(relative + ": cannot be looked at: " + platform::ErrorText(probeError));
        default:
            return Failed(relative + " is not a regular file: the delta changes a file");
    }
    std::string leaf = names.back();
    names.pop_back();
    platform::FolderWalk& walk = m_walk;
    if (door.EnterFolders(names, false, &walk) != platform::WalkResult::kEntered)
        return Failed(relative + ": its folder cannot be entered: " +
                      platform::ErrorText(platform::LastError()));
    leaf = door.MatchName(walk.Path(), leaf);
    const std::string diskTarget = platform::JoinFolder(walk.Path(), leaf);
    platform::MappedFile source;
    {
        platform::File old;
        // Others may read it meanwhile, not write: the bytes checked are the
        // bytes used.
        if (!door.OpenFile(relative, platform::kRead | platform::kShareDenyWrite, &old) ||
            !source.Open(std::move(old))) {
            return Failed(diskTarget +
                          ": cannot be opened: " + platform::ErrorText(platform::LastError()));
        }
    }

    if (!OpenEntry(index)) return Failed("the delta entry cannot be opened");
    // Removes the temporary file on every way out but the committed one.
    platform::Replacement temporary;
    bool created = false;
    int writeError = 0;
    const delta::WriteFn write = [&](const void* data, size_t size) {
        if (!created) {
            if (!temporary.CreateIn(walk, leaf)) {
                writeError = temporary.LastErrorCode();
                return false;
            }
            created = true;
            // Flushed below by the package's own rule, never twice.
            temporary.FlushOnCommit(false);
        }
        if (temporary.file().Write(data, size)) return true;
        writeError = temporary.file().LastErrorCode();
        return false;
    };
    const delta::ReadFn read = [&](void* buffer, size_t count) -> int64_t {
        const auto capacity =
            static_cast<uint32_t>(std::min<size_t>(count, std::numeric_limits<uint32_t>::max()));
        return ReadEntry(buffer, capacity);
    };
    delta::ApplyOptions options;
    options.progress = progress;
    options.cancel = cancel;
    delta::ApplyResult applied;
    try {
        applied = delta::ApplyDelta(read, source, write, options);
    } catch (...) {
        CloseEntry(nullptr, true);
        throw;
    }
    // Windows renames nothing over a file that is mapped.
    source.Close();
    switch (applied.status) {
        case delta::ApplyStatus::kApplied:
            break;
        case delta::ApplyStatus::kAlreadyTarget:
            CloseEntry(nullptr, true);
            return {DeltaOutcome::kAlreadyTarget, applied.message};
        case delta::ApplyStatus::kCancelled:
            CloseEntry(nullptr, true);
            return {DeltaOutcome::kCancelled, std::string()};
        case delta::ApplyStatus::kWriteFailed:
            CloseEntry(nullptr, true);
            CFileException::ThrowOsError(writeError, diskTarget);
        case delta::ApplyStatus::kWrongSource:
        case delta::ApplyStatus::kDamaged:
        case delta::ApplyStatus::kReadFailed:
            CloseEntry(nullptr, true);
            return Failed("delta for " + relative + ": " + applied.message);
    }
    CloseEntry(nullptr, false);  // raises kErrBadCrc on a mismatch
    if (!created) {
        // An empty new version: nothing was written, so nothing was made yet.
        if (!temporary.CreateIn(walk, leaf))
            CFileException::ThrowOsError(temporary.LastErrorCode(), diskTarget);
        temporary.FlushOnCommit(false);
    }
    // A time or attribute that cannot be set does not keep the new bytes out,
    // as with any entry.
    SealEntryFile(temporary.file(), info, delta::DeltaTargetName(name), diskTarget);
    CommitOver(temporary, diskTarget);
    return {DeltaOutcome::kApplied, std::string()};
}

}  // namespace kelvra
