// The merge of update.kvh/update.kvf into the game's data archive.
#include "dataarchive/byte_ranges.h"
#include "dataarchive/data_archive.h"
#include "dataarchive/free_space.h"
#include "dataarchive/index_file.h"
#include "platform/replace.h"

namespace kelvra {

bool CDataArchive::Merge() {
    m_report = {};
    m_lastError.clear();
    LoadResult index = LoadWholeFile(m_indexPath, kMaxIndexFileSize, &m_indexMemory->ForReading(),
                                     &m_lastError, true);
    if (index == LoadResult::kOpenFailed || index == LoadResult::kReadFailed) {
        return Fail(Failure::kIndexUnreadable);
    }
    std::string updateError;
    std::vector<uint8_t> updateBytes;
    LoadResult update =
        LoadWholeFile(m_updateIndexPath, kMaxIndexFileSize, &updateBytes, &updateError);
    if (update == LoadResult::kOpenFailed || update == LoadResult::kReadFailed) {
        Detail(updateError);
        return Fail(Failure::kUpdateIndexUnreadable);
    }
    if (index == LoadResult::kTooLarge) return Fail(Failure::kIndexDamaged);
    if (update == LoadResult::kTooLarge) {
        Detail(updateError);
        return Fail(Failure::kUpdateIndexDamaged);
    }
    return ApplyUpdate(updateBytes);
}

bool CDataArchive::ApplyUpdate(const std::vector<uint8_t>& updateIndexBytes) {
    IndexImage game;
    const bool decoded = DecodeIndex(m_indexMemory->Bytes(), &game, &m_lastError);
    // Nothing reads data.kvh's bytes again: the body copies may use them.
    m_indexMemory->MarkDecoded();
    if (!decoded) return Fail(Failure::kIndexDamaged);
    if (!game.header.HasMagic()) {
        Detail(Status::Corrupt(m_indexPath, "does not begin with KVH"));
        return Fail(Failure::kIndexDamaged);
    }
    m_game.Load(std::move(game));  // its reserved bytes are replaced by the update's

    IndexImage update;
    if (!DecodeUpdateIndex(updateIndexBytes, &update, &m_lastError)) {
        return Fail(Failure::kUpdateIndexDamaged);
    }
    if (!update.header.HasMagic()) {
        Detail(Status::Corrupt(m_updateIndexPath, "does not begin with KVH"));
        return Fail(Failure::kUpdateIndexDamaged);
    }
    m_updateVersion = update.header.version;
    m_updateFileCount = update.header.fileCount;
    m_game.SetReserved(update.header.reserved);
    FreeFolder(m_updateRoot);
    m_updateRoot = std::make_unique<ArchiveFolder>(std::move(update.root));

    bool collected;
    {
        TreeEditor game(m_game.Root());
        collected = CollectUpdateEntries(game, *m_updateRoot, std::string());
    }
    if (!collected) return Fail(Failure::kUpdateIndexDamaged);
    if (!CheckUpdateBodies()) return Fail(Failure::kBodyCopyFailed);
    if (!CheckEntriesInsideData()) return Fail(Failure::kIndexDamaged);
    SecureFreeSpace();
    if (!CopyUpdateBodies()) return Fail(Failure::kBodyCopyFailed);

    // The count is the game's, less the replaced entries, plus the update
    // header's count as stored (not a count of the update tree).
    const int32_t gameCount = m_game.FileCount();
    const uint32_t gameVersion = m_game.Version();
    m_game.SetFileCount(static_cast<int32_t>(static_cast<uint32_t>(gameCount) +
                                             static_cast<uint32_t>(m_updateFileCount)));
    m_game.SetVersion(m_updateVersion);
    if (m_barrier) {
        // The bodies' flush (where the barrier flushes file by file) runs
        // while the new index is encoded and written.
        m_barrier->Keep(std::move(m_dataFile), m_dataPath);
        if (!PrepareIndex()) {
            m_game.SetFileCount(gameCount);
            m_game.SetVersion(gameVersion);
            return Fail(Failure::kIndexNotWritten);
        }
        m_updateDataFile.Close();
        DeleteUpdateFiles();
        return true;
    }
    // The new index's name and the removal of the delta go to disk with one
    // folder sync.
    platform::FolderSyncBatch batch;
    if (!WriteIndex(true)) {
        // The model stays the index on disk.
        m_game.SetFileCount(gameCount);
        m_game.SetVersion(gameVersion);
        return Fail(Failure::kIndexNotWritten);
    }
    m_report.indexWritten = true;

    m_dataFile.Close();
    m_updateDataFile.Close();
    DeleteUpdateFiles();
    if (!batch.SyncFolders()) {
        Detail(platform::IoError(m_indexPath, "sync the folder of", platform::LastError()));
        return Fail(Failure::kIndexNotWritten);
    }
    return true;
}

bool CDataArchive::CollectUpdateEntries(TreeEditor& game, ArchiveFolder& folder,
                                        const std::string& prefix) {
    for (auto& file : folder.files) {
        std::string path = prefix.empty() ? file->name : prefix + "\\" + file->name;
        if (path.size() > kMaxArchivePath) {
            return Detail("update archive path longer than 2047 bytes: " +
                          ShownArchivePath(path, 80));
        }
        // The replaced entry's body stays where it is, and the index on disk
        // still refers to it until the new index is in place: its range is
        // kept apart and becomes free space only after the last body.
        if (std::unique_ptr<ArchiveEntry> replaced = m_game.TakeEntry(game, path)) {
            ++m_report.replaced;
            m_replaced.push_back(std::move(replaced));
        }
        m_pending.push_back(PendingEntry{std::move(path), std::move(file)});
    }
    folder.files.clear();
    for (auto& sub : folder.subfolders) {
        std::string path = prefix.empty() ? sub->name : prefix + "\\" + sub->name;
        if (path.size() > kMaxArchivePath) {
            return Detail("update archive path longer than 2047 bytes: " +
                          ShownArchivePath(path, 80));
        }
        if (!CollectUpdateEntries(game, *sub, path)) return false;
    }
    return true;
}

// Opens both data files for the copies and refuses an update whose bodies do
// not all lie inside update.kvf, before a single byte is written.
bool CDataArchive::CheckUpdateBodies() {
    if (m_pending.empty()) return true;
    if (!m_updateDataFile.Open(m_updateDataPath,
                               platform::kRead | platform::kNoFollow | platform::kPatient)) {
        return Detail(
            platform::IoError(m_updateDataPath, "open", m_updateDataFile.LastErrorCode()));
    }
    int64_t size = m_updateDataFile.Length();
    if (size < 0) return Detail(Status::IoError(m_updateDataPath, "read the length of"));
    for (const PendingEntry& pending : m_pending) {
        const ArchiveEntry& e = *pending.entry;
        if (e.offset > static_cast<uint64_t>(size) ||
            e.length > static_cast<uint64_t>(size) - e.offset) {
            return Detail("the body of " + ShownArchivePath(pending.path) +
                          " runs past the end of " + m_updateDataPath);
        }
    }
    if (!m_dataFile.Open(m_dataPath, platform::kRead | platform::kWrite | platform::kNoFollow |
                                         platform::kPatient)) {
        return Detail(platform::IoError(m_dataPath, "open", m_dataFile.LastErrorCode()));
    }
    int64_t dataSize = m_dataFile.Length();
    if (dataSize < 0) return Detail(Status::IoError(m_dataPath, "read the length of"));
    m_dataEnd = static_cast<uint64_t>(dataSize);
    return true;
}

// A data file shorter than the ranges its own index names was cut short (a
// copy that stopped, a disk error): a body appended at its end would land
// inside a live entry, which would then read another file's bytes. Appending
// past the farthest named byte instead would turn the missing bytes into zeros
// that read as a whole file; the archive is damaged, and the player is told so
// before anything is written. The entries this merge replaces count too: the
// index on disk still names them.
bool CDataArchive::CheckEntriesInsideData() {
    if (m_pending.empty()) return true;  // nothing is written
    const ArchiveEntry* outside = nullptr;
    for (const auto& entry : m_replaced) {
        if (!InsideData(*entry, m_dataEnd)) outside = entry.get();
    }
    if (outside == nullptr) outside = FirstEntryOutside(m_game.Root(), m_dataEnd);
    if (outside == nullptr) return true;
    return Detail(m_dataPath + " is " + std::to_string(m_dataEnd) +
                  " bytes long, shorter than the entry " + ShownArchivePath(outside->name) +
                  " at " + std::to_string(outside->offset) + " (" +
                  std::to_string(outside->length) + " bytes) that " + m_indexPath + " names");
}

// Decides, before a single body is placed, which free ranges may take one: a
// range of a damaged index that meets bytes an entry covers, or another free
// range, or lies past the end of data.kvf, would let a body overwrite a file
// the update never names. Such a range is dropped: lost space, left out of the
// new index. A clean index loses nothing here.
void CDataArchive::SecureFreeSpace() {
    if (m_pending.empty()) return;  // nothing is placed, nothing was replaced
    m_report.unsafeFreeRangesDropped =
        KeepSafeFreeRanges(m_game.Root(), &m_replaced, &m_game.FreeRanges(), &m_freed, m_dataEnd);
}

void CDataArchive::DeleteUpdateFiles() {
    // The merge is complete and recorded in data.kvh: a file that is missing
    // or cannot be deleted is passed over.
    m_door->RemoveFile("update.kvf");
    m_door->RemoveFile("update.kvh");
    m_door->RemoveFile("update.log");
}

}  // namespace kelvra
