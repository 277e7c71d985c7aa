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
#include "delta/file_digest.h"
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

bool CZipPackage::OpenDeltaSource(const CZipEntry& info, const std::string& targetFolder,
                                  DeltaSource* source, DeltaEntryResult* stop) {
    const std::string name = info.GetName();
    // The same refusals as any entry's name: nothing outside the target folder.
    if (!delta::IsDeltaName(name) || HasControlByte(name) || LeavesTargetFolder(name)) {
        *stop = Failed("refused: a name that leaves the game folder");
        return false;
    }
    const std::string part = RelativeEntryPath(delta::DeltaTargetName(name));
    if (LeavesTargetFolder(part)) {
        *stop = Failed("refused: a name that leaves the game folder");
        return false;
    }
    std::vector<std::string> names;
    if (!EntryDiskNames(part, &names)) RaiseError(kErrBadArchive);
    if (names.empty() || TrimTrailingSeparators(part).size() != part.size()) {
        *stop = Failed("refused: the delta names no file");
        return false;
    }
    source->relative = Joined(names);
    const std::string& relative = source->relative;
    // The run's own state is never an entry's to change, whole or by a delta.
    if (names.size() == 1 && m_reserved && m_reserved(names.back())) {
        *stop = {DeltaOutcome::kPassedOver, std::string()};
        return false;
    }

    platform::GameFolder& door = Door(targetFolder);
    int probeError = 0;
    switch (door.Probe(relative, &probeError)) {
        case platform::EntryKind::kFile:
            break;
        case platform::EntryKind::kMissing:
            *stop = Failed(relative +
                           " is missing: the delta changes the file of the version before, "
                           "which is not there");
            return false;
        case platform::EntryKind::kError:
            *stop = Failed(relative + ": cannot be looked at: " + platform::ErrorText(probeError));
            return false;
        default:
            *stop = Failed(relative + " is not a regular file: the delta changes a file");
            return false;
    }
    source->leaf = names.back();
    names.pop_back();
    if (door.EnterFolders(names, false, &m_walk) != platform::WalkResult::kEntered) {
        *stop = Failed(relative + ": its folder cannot be entered: " +
                       platform::ErrorText(platform::LastError()));
        return false;
    }
    source->leaf = door.MatchName(m_walk.Path(), source->leaf);
    source->diskTarget = platform::JoinFolder(m_walk.Path(), source->leaf);
    platform::File old;
    // Others may read it meanwhile, not write: the bytes checked are the
    // bytes used.
    if (!door.OpenFile(relative, platform::kRead | platform::kShareDenyWrite, &old) ||
        !source->file.Open(std::move(old))) {
        *stop = Failed(source->diskTarget +
                       ": cannot be opened: " + platform::ErrorText(platform::LastError()));
        return false;
    }
    return true;
}

DeltaEntryResult CZipPackage::CheckDeltaEntry(uint16_t index, const std::string& targetFolder,
                                              const base::CancelSignal* cancel) {
    CZipEntry info;
    if (!GetEntryInfo(info, index)) return Failed("no entry " + std::to_string(index));
    DeltaSource source;
    DeltaEntryResult stop;
    if (!OpenDeltaSource(info, targetFolder, &source, &stop)) return stop;
    delta::DeltaHeader header;
    std::string why;
    if (!ReadDeltaHeader(index, &header, &why))
        return Failed("delta for " + source.relative + ": " + why);
    delta::FileIdentity have;
    have.size = source.file.Size();
    if (have.size == header.source.size || have.size == header.target.size) {
        switch (delta::IdentifyFile(source.file, cancel, &have)) {
            case delta::DigestStatus::kDone:
                break;
            case delta::DigestStatus::kCancelled:
                return {DeltaOutcome::kCancelled, std::string()};
            case delta::DigestStatus::kReadFailed:
                return Failed(source.diskTarget +
                              ": cannot be read: " + platform::ErrorText(platform::LastError()));
        }
    }
    if (have == header.target) return {DeltaOutcome::kAlreadyTarget, std::string()};
    if (have == header.source) return {DeltaOutcome::kApplied, std::string()};
    return Failed("delta for " + source.relative + ": " + source.diskTarget +
                  " is not the file the delta applies to (" + std::to_string(have.size) + " bytes" +
                  (have.sha256 == delta::Sha256Digest{}
                       ? std::string()
                       : ", SHA-256 " + delta::ToHex(have.sha256)) +
                  "; the delta wants " + std::to_string(header.source.size) + " bytes, SHA-256 " +
                  delta::ToHex(header.source.sha256) + ")");
}

DeltaEntryResult CZipPackage::ApplyDeltaEntry(uint16_t index, const std::string& targetFolder,
                                              const DeltaProgressFn& progress,
                                              const base::CancelSignal* cancel) {
    CZipEntry info;
    if (!GetEntryInfo(info, index)) return Failed("no entry " + std::to_string(index));
    const std::string name = info.GetName();
    DeltaSource opened;
    DeltaEntryResult stop;
    if (!OpenDeltaSource(info, targetFolder, &opened, &stop)) return stop;
    const std::string& relative = opened.relative;
    const std::string& leaf = opened.leaf;
    const std::string& diskTarget = opened.diskTarget;
    platform::MappedFile& source = opened.file;
    platform::FolderWalk& walk = m_walk;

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
            // Flushed once below, before the commit.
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
    // as with any entry. Flushed whatever the package's rule: a whole entry
    // lost to a power cut is extracted again by the rerun, but a delta needs
    // the old file, which its rename gave up; so the new one must be on the
    // disk before it takes the name.
    SealEntryFile(temporary.file(), info, delta::DeltaTargetName(name), diskTarget, true);
    CommitOver(temporary, diskTarget);
    return {DeltaOutcome::kApplied, std::string()};
}

}  // namespace kelvra
