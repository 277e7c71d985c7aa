// CDataArchive: the patcher of the game's data archive (data.kvh, the index;
// data.kvf, the bodies) in the installation folder. One object serves one
// operation and is then discarded:
//   - MergeUpdate brings update.kvh/update.kvf into the game's archive: each
//     update file replaces the entry of the same archive path or is added; its
//     body goes into a free range of data.kvf or at its end. Then the index is
//     replaced and the update files are deleted. The replaced ranges become
//     free space only for later merges (copy-on-write): no byte that the index
//     on disk refers to is written before the new index is in place, so a
//     failed or killed merge leaves the old archive whole, body for body.
//     A free range that the game's index gives is trusted only for bytes that
//     no entry covers and that lie inside data.kvf.
//   - ApplyDeleteList and then SaveIndex remove the entries that delete.lst
//     names, cut a long free-space list back, and write the index when
//     something changed.
//
// Effects reach the disk in this order, so a crash at any moment leaves an
// index that describes bodies that are all in data.kvf, and a rerun of the
// same operation converges to the same entries: bodies (flushed), then the
// index (a temporary file renamed over data.kvh), then the deletion of the
// update files or of delete.lst. The old data.kvh stays whole until the
// rename. A caller with a barrier of its own (LeaveBarrierToCaller) keeps the
// same order with fewer flushes: bodies and new index written, update files
// deleted, its barrier, then the rename.
//
// The archive in memory is an ArchiveModel (archive_model.h), which reads and
// writes no file; this class holds the files and does the operations on it.
//
// Each operation returns a Status (base/status.h): Ok, or the row of the
// failure table and the detail (which file, and why). A merge's failure is
// also reported as a status text to the sink given at construction, as it
// happens; LastStatus() and LastError() keep the last of each.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/strings.h"
#include "dataarchive/archive_model.h"
#include "dataarchive/archive_tree.h"
#include "dataarchive/index_format.h"
#include "dataarchive/index_memory.h"
#include "dataarchive/tree_editor.h"
#include "platform/file.h"
#include "platform/game_folder.h"
#include "platform/replace.h"

namespace kelvra {

// One update file waiting for its body to be copied: its archive path, and
// the entry, whose offset refers to update.kvf until the body is copied and to
// data.kvf afterwards. The game tree takes the entry over when it is inserted.
struct PendingEntry {
    std::string path;
    std::unique_ptr<ArchiveEntry> entry;
};

// What the last operation did, for the publisher's tool.
struct ArchiveReport {
    size_t merged = 0;    // update files brought in
    size_t replaced = 0;  // game entries they replaced
    size_t intoFreeRanges = 0;
    uint64_t bytesIntoFreeRanges = 0;  // body bytes, without the zero bytes
    size_t appended = 0;
    uint64_t bytesAppended = 0;
    // Free ranges of a damaged index (read or freed) that met an entry's
    // bytes, another free range or the end of data.kvf: never written, left
    // out of the new index.
    size_t unsafeFreeRangesDropped = 0;
    size_t removed = 0;  // entries removed by the deletion list
    size_t freeRangesTrimmed = 0;
    bool deleteListApplied = false;
    bool indexWritten = false;
};

using StatusSink = std::function<void(const StatusText&)>;
// Told after each body a merge has copied: bodies copied so far, bodies in all.
using BodyProgress = std::function<void(uint64_t copied, uint64_t total)>;

class CDataArchive {
  public:
    // The copy buffer of every body copy of this patcher.
    static constexpr size_t kCopyBufferSize = 500000;
    // Archive paths the merge builds are at most this long.
    static constexpr size_t kMaxArchivePath = 2047;

    explicit CDataArchive(std::string installDir, StatusSink sink = {});
    // Works through the caller's door to the game folder (see
    // platform::GameFolder), which must outlive it: the names it removes are
    // the door's to know, and the folder is not listed again for it.
    explicit CDataArchive(platform::GameFolder& door, StatusSink sink = {});
    ~CDataArchive();
    CDataArchive(const CDataArchive&) = delete;
    CDataArchive& operator=(const CDataArchive&) = delete;

    // --- The operations the update run calls ---

    // Merges update.kvh/update.kvf into data.kvh/data.kvf. After a failure,
    // which was also reported to the sink: kIndexUnreadable/
    // kUpdateIndexUnreadable (an index cannot be read), kIndexDamaged/
    // kUpdateIndexDamaged (data.kvh/update.kvh has no "KVH" or is malformed),
    // kBodyCopyFailed (a body copy failed), kIndexNotWritten (the index could
    // not be replaced). The update files stay after every failure (after
    // LeaveBarrierToCaller: every failure before the index is written).
    Status MergeUpdate();
    // Reads data.kvh and removes the entries that delete.lst names, in memory.
    // kIndexUnreadable when data.kvh or the list cannot be read or data.kvh is
    // malformed (nothing is written); no status goes to the sink. delete.lst
    // itself is deleted by SaveIndex once the index that no longer holds its
    // entries is on disk.
    Status ApplyDeleteList();
    // Trims the free-space list and writes data.kvh when a deletion list was
    // applied or the trimming dropped records. kIndexNotWritten when the
    // index could not be written (data.kvh and delete.lst then stay as they
    // were); no status goes to the sink.
    Status SaveIndex();

    void SetBodyProgress(BodyProgress progress) { m_bodyProgress = std::move(progress); }
    // For a caller that makes the whole step durable with one barrier
    // (platform/step_barrier.h) before it records the step. MergeUpdate then
    // flushes nothing: it copies the bodies, writes the new index beside
    // data.kvh, hands both files to the barrier and deletes the update files
    // (which that caller extracts again when the step is run again), and
    // CommitIndex, after the barrier has passed, puts the new index in place.
    // Deleted before the barrier, the delta's bytes are never written back to
    // the disk. The barrier must outlive the merge until it has passed.
    void LeaveBarrierToCaller(platform::StepBarrier* barrier) { m_barrier = barrier; }
    // Memory that the caller keeps from one merge to the next
    // (dataarchive/index_memory.h); it must outlive this object. Default:
    // the archive's own.
    void ShareIndexMemory(IndexMemory* memory) { m_indexMemory = memory; }
    // Renames the index MergeUpdate left beside data.kvh over it and syncs the
    // folder; the caller's barrier has made the bodies and the index durable.
    // kIndexNotWritten (also reported to the sink) when the rename or the
    // sync fails.
    Status CommitIndex();

    const StatusText& LastStatus() const { return m_lastStatus; }
    const std::string& LastError() const { return m_lastError; }
    const ArchiveReport& Report() const { return m_report; }

    // The archive as the last operation left it in memory.
    const ArchiveModel& Model() const { return m_game; }
    const std::string& IndexPath() const { return m_indexPath; }
    const std::string& DataPath() const { return m_dataPath; }

  private:
    // The operations, each false with m_lastError after a failure.
    bool Merge();
    bool ApplyList();
    bool Save();
    // The last failure with the row Fail gave it (or failure, for the
    // operations that report none).
    Status LastFailure(Failure failure) const;

    // Merge steps (data_archive_merge.cpp).
    bool ApplyUpdate(const std::vector<uint8_t>& updateIndexBytes);
    bool CollectUpdateEntries(TreeEditor& game, ArchiveFolder& folder, const std::string& prefix);
    bool CheckUpdateBodies();
    bool CheckEntriesInsideData();
    void SecureFreeSpace();
    bool CopyUpdateBodies();
    // One body's copy: from update.kvf at from to data.kvf at to, length
    // bytes and then the zero byte.
    struct BodyCopy {
        uint64_t from;
        uint64_t to;
        uint32_t length;
        // The byte after the body's zero byte, in update.kvf and in data.kvf.
        uint64_t NextFrom() const { return from + length + 1; }
        uint64_t NextTo() const { return to + length + 1; }
    };
    // Body copies (data_archive_copies.cpp).
    static size_t BodiesSideBySide(const std::vector<BodyCopy>& copies, size_t first,
                                   uint64_t BodyCopy::*at);
    bool GatherBodies(const BodyCopy* run, size_t count);
    bool ScatterBodies(const BodyCopy* run, size_t count);
    bool CopyBody(const BodyCopy& copy);
    uint8_t* CopyBuffer();
    bool ReadFailed(int64_t got);
    bool WriteFailed();
    void DeleteUpdateFiles();

    // The model, encoded, replaces data.kvh (after data.kvf is flushed when
    // flushData).
    bool WriteIndex(bool flushData);
    // The model, encoded, written beside data.kvh for CommitIndex.
    bool PrepareIndex();

    bool Fail(Failure failure);
    bool Detail(const std::string& text);
    // The detail of a lower layer's failure; the row is the caller's Fail.
    bool Detail(const Status& status);

    // Finds the archive's files through m_door.
    void FindFiles();

    // The game folder's door: the caller's, or m_ownDoor.
    platform::GameFolder* m_door = nullptr;
    std::unique_ptr<platform::GameFolder> m_ownDoor;
    StatusSink m_sink;
    BodyProgress m_bodyProgress;

    platform::File m_dataFile;
    platform::File m_updateDataFile;
    std::string m_dataPath;
    std::string m_indexPath;
    std::string m_updateDataPath;
    std::string m_updateIndexPath;
    std::string m_updateLogPath;
    std::string m_deleteListPath;
    ArchiveModel m_game;
    std::unique_ptr<ArchiveFolder> m_updateRoot;
    std::vector<PendingEntry> m_pending;
    // The entries this merge replaced, in the order it took them out of the
    // tree; and those of their ranges that may join the free-space list once
    // every body of the merge is placed.
    std::vector<std::unique_ptr<ArchiveEntry>> m_replaced;
    FreeList m_freed;
    int32_t m_updateFileCount = 0;
    uint32_t m_updateVersion = 0;
    platform::StepBarrier* m_barrier = nullptr;  // the caller's, or none
    // The new index, written and waiting for CommitIndex.
    std::unique_ptr<platform::Replacement> m_preparedIndex;
    bool m_deleteListApplied = false;
    IndexMemory m_ownIndexMemory;
    IndexMemory* m_indexMemory = &m_ownIndexMemory;
    uint64_t m_dataEnd = 0;  // of data.kvf during a merge's copies

    Failure m_lastFailure = Failure::kIndexUnreadable;
    StatusText m_lastStatus;
    std::string m_lastError;
    ArchiveReport m_report;
};

}  // namespace kelvra
