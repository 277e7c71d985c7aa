// The merge of update.kvh/update.kvf into the game's data archive.
#include <algorithm>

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
            return Detail("update archive path longer than 2047 bytes: " + path.substr(0, 80));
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
            return Detail("update archive path longer than 2047 bytes: " + path.substr(0, 80));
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
            return Detail("the body of " + pending.path + " runs past the end of " +
                          m_updateDataPath);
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
                  " bytes long, shorter than the entry " + outside->name + " at " +
                  std::to_string(outside->offset) + " (" + std::to_string(outside->length) +
                  " bytes) that " + m_indexPath + " names");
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

bool CDataArchive::CopyUpdateBodies() {
    m_report.merged = m_pending.size();
    // Every place is chosen first, in pending order (which decides the
    // layout); the copies then run in the order of the bodies in update.kvf,
    // so that neighbouring bodies come in with one read.
    std::vector<BodyCopy> copies;
    copies.reserve(m_pending.size());
    {
        // The free list goes back to the model when the allocator goes.
        FreeSpaceAllocator freeSpace(m_game.FreeRanges());
        for (PendingEntry& pending : m_pending) {
            ArchiveEntry& entry = *pending.entry;
            uint64_t target = 0;
            if (freeSpace.Allocate(entry.length, &target)) {
                ++m_report.intoFreeRanges;
                m_report.bytesIntoFreeRanges += entry.length;
            } else {
                target = m_dataEnd;
                m_dataEnd += uint64_t{entry.length} + 1;
                ++m_report.appended;
                m_report.bytesAppended += entry.length;
            }
            copies.push_back(BodyCopy{entry.offset, target, entry.length});
            // The entry refers to data.kvf from now on; it joins the tree
            // only once every body is copied.
            entry.offset = target;
        }
    }
    std::stable_sort(copies.begin(), copies.end(),
                     [](const BodyCopy& a, const BodyCopy& b) { return a.from < b.from; });
    size_t done = 0;
    for (size_t first = 0; first < copies.size();) {
        const size_t end = BodiesInOneRead(copies, first);
        if (!(end > first + 1 ? CopyBodies(&copies[first], end - first)
                              : CopyBody(copies[first]))) {
            return false;
        }
        // The disk starts on the bodies copied so far while the rest are
        // copied and the index is encoded, so the flush that the new index
        // waits for has less left to write.
        m_dataFile.StartWriteBack();
        for (; first < end; ++first) {
            if (m_bodyProgress) m_bodyProgress(++done, copies.size());
        }
    }
    // A replaced file so moves to the end of its folder's list.
    TreeEditor game(m_game.Root());
    for (PendingEntry& pending : m_pending) game.Insert(pending.path, std::move(pending.entry));
    // Only now may the replaced ranges be taken, by later merges: after the
    // remainders the placement appended, in the order they were freed.
    for (auto& range : m_freed) m_game.FreeRanges().push_back(std::move(range));
    m_freed.clear();
    return true;
}

// The bodies from first on that one read of update.kvf brings in: those that
// follow each other there, one separator byte apart, as long as they and the
// zero byte after the last fit the copy buffer.
size_t CDataArchive::BodiesInOneRead(const std::vector<BodyCopy>& copies, size_t first) const {
    const uint64_t start = copies[first].from;
    size_t end = first + 1;
    while (end < copies.size()) {
        const BodyCopy& previous = copies[end - 1];
        const BodyCopy& next = copies[end];
        if (next.from != previous.from + previous.length + 1) break;
        if (next.from + next.length + 1 - start > kCopyBufferSize) break;
        ++end;
    }
    return end;
}

// Copies count bodies that lie one separator byte apart in update.kvf with
// one read, and writes each with its zero byte where it was placed. The
// separators are not trusted to be zero: each is overwritten in the buffer.
// Bodies placed one after the other in data.kvf, as appended ones are, lie
// the same way in the buffer and go out with one write.
bool CDataArchive::CopyBodies(const BodyCopy* run, size_t count) {
    const uint64_t start = run[0].from;
    const size_t span = static_cast<size_t>(run[count - 1].from + run[count - 1].length - start);
    uint8_t* const buffer = CopyBuffer();
    int64_t got = m_updateDataFile.ReadAt(start, buffer, span);
    if (got != static_cast<int64_t>(span)) return ReadFailed(got);
    for (size_t i = 0; i < count; ++i) buffer[run[i].from - start + run[i].length] = 0;
    for (size_t first = 0; first < count;) {
        size_t end = first + 1;
        while (end < count && run[end].to == run[end - 1].to + run[end - 1].length + 1) ++end;
        const uint64_t bytes = run[end - 1].to + run[end - 1].length + 1 - run[first].to;
        if (!m_dataFile.WriteAt(run[first].to, buffer + (run[first].from - start),
                                static_cast<size_t>(bytes))) {
            return WriteFailed();
        }
        first = end;
    }
    return true;
}

// Copies one body from update.kvf to its place in data.kvf, followed by its
// zero byte, through the one buffer in chunks.
bool CDataArchive::CopyBody(const BodyCopy& copy) {
    uint64_t from = copy.from;
    uint64_t to = copy.to;
    uint64_t left = copy.length;
    bool zeroWritten = false;
    uint8_t* const buffer = CopyBuffer();
    while (left > 0 || !zeroWritten) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, kCopyBufferSize));
        if (chunk > 0) {
            int64_t got = m_updateDataFile.ReadAt(from, buffer, chunk);
            if (got != static_cast<int64_t>(chunk)) return ReadFailed(got);
            from += chunk;
        }
        size_t put = chunk;
        left -= chunk;
        // The zero byte after the body rides along with the last chunk when it fits.
        if (left == 0 && put < kCopyBufferSize) {
            buffer[put++] = 0;
            zeroWritten = true;
        }
        if (put > 0 && !m_dataFile.WriteAt(to, buffer, put)) return WriteFailed();
        to += put;
    }
    return true;
}

uint8_t* CDataArchive::CopyBuffer() {
    return m_indexMemory->CopyBuffer(kCopyBufferSize);
}

bool CDataArchive::ReadFailed(int64_t got) {
    if (got >= 0) return Detail("short read of " + m_updateDataPath);
    return Detail(platform::IoError(m_updateDataPath, "read", m_updateDataFile.LastErrorCode()));
}

bool CDataArchive::WriteFailed() {
    return Detail(platform::IoError(m_dataPath, "write", m_dataFile.LastErrorCode()));
}

void CDataArchive::DeleteUpdateFiles() {
    // The merge is complete and recorded in data.kvh: a file that is missing
    // or cannot be deleted is passed over.
    m_door->RemoveFile("update.kvf");
    m_door->RemoveFile("update.kvh");
    m_door->RemoveFile("update.log");
}

}  // namespace kelvra
