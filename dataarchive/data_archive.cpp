// CDataArchive: construction and the writing of the whole game index.
#include "dataarchive/data_archive.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include "dataarchive/free_space.h"
#include "dataarchive/index_file.h"

namespace kelvra {

CDataArchive::CDataArchive(std::string installDir, StatusSink sink)
    : m_ownDoor(std::make_unique<platform::GameFolder>(std::move(installDir))),
      m_sink(std::move(sink)),
      m_updateRoot(std::make_unique<ArchiveFolder>()) {
    m_door = m_ownDoor.get();
    FindFiles();
}

CDataArchive::CDataArchive(platform::GameFolder& door, StatusSink sink)
    : m_door(&door), m_sink(std::move(sink)), m_updateRoot(std::make_unique<ArchiveFolder>()) {
    FindFiles();
}

void CDataArchive::FindFiles() {
    // The files are found as Windows and Wine find them, ASCII case ignored:
    // a package's UPDATE.KVH is the update index all the same.
    m_dataPath = m_door->Path("data.kvf");
    m_indexPath = m_door->Path("data.kvh");
    m_updateDataPath = m_door->Path("update.kvf");
    m_updateIndexPath = m_door->Path("update.kvh");
    m_updateLogPath = m_door->Path("update.log");
    m_deleteListPath = m_door->Path("delete.lst");
}

CDataArchive::~CDataArchive() {
    m_dataFile.Close();
    m_updateDataFile.Close();
    FreeFolder(m_updateRoot);
    m_pending.clear();
    m_replaced.clear();
    m_freed.clear();
}

namespace {

// A file's flush on a thread of its own, so that the disk writes the bodies
// while the index is encoded and written, and the two flushes can go to disk
// in one journal commit. Wait gives the flush's result; the destructor waits
// too, so no path leaves the thread running.
class BackgroundFlush {
  public:
    explicit BackgroundFlush(platform::File& file) : m_file(file) {
        try {
            m_thread = std::thread([this] { m_flushed = m_file.Flush(); });
        } catch (const std::system_error&) {
            m_flushed = m_file.Flush();  // no thread to be had: flush here
        }
    }
    ~BackgroundFlush() { Wait(); }
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    bool Wait() {
        if (m_thread.joinable()) m_thread.join();
        return m_flushed;
    }

  private:
    platform::File& m_file;
    std::thread m_thread;
    bool m_flushed = false;
};

}  // namespace

bool CDataArchive::WriteIndex(bool flushData) {
    // The new index may point at bodies just copied into data.kvf: they must be
    // on disk before the index that refers to them is, so the flush is waited
    // for before the rename. A barrier of the whole file system would do both
    // flushes in one call, but would also write back the step's delta
    // (update.kvf), which is deleted unread once the index is in place.
    std::optional<BackgroundFlush> bodies;
    if (flushData && m_dataFile.IsOpen()) bodies.emplace(m_dataFile);
    std::vector<uint8_t> bytes = m_indexMemory->TakeForEncoding();
    if (!m_game.Encode(&bytes, &m_lastError)) return false;
    auto flushBodies = [&](std::string* error) {
        if (!bodies || bodies->Wait()) return true;
        *error = platform::IoError(m_dataPath, "flush", m_dataFile.LastErrorCode()).Detail();
        return false;
    };
    const bool written = ReplaceFileDurably(m_indexPath, bytes, flushBodies, &m_lastError);
    m_indexMemory->GiveBack(std::move(bytes));
    return written;
}

Status CDataArchive::MergeUpdate() {
    m_lastFailure = Failure::kIndexUnreadable;
    return Merge() ? Status::Ok() : LastFailure(m_lastFailure);
}

// Neither half of the finish reports to the sink: the caller decides whether
// its failure fails the run.
Status CDataArchive::ApplyDeleteList() {
    return ApplyList() ? Status::Ok() : LastFailure(Failure::kIndexUnreadable);
}

Status CDataArchive::SaveIndex() {
    return Save() ? Status::Ok() : LastFailure(Failure::kIndexNotWritten);
}

Status CDataArchive::LastFailure(Failure failure) const {
    return Status::Of(failure, m_lastError);
}

bool CDataArchive::PrepareIndex() {
    std::vector<uint8_t> bytes = m_indexMemory->TakeForEncoding();
    if (!m_game.Encode(&bytes, &m_lastError)) return false;
    m_preparedIndex = std::make_unique<platform::Replacement>();
    const bool written =
        PrepareReplacement(m_indexPath, bytes, m_barrier, m_preparedIndex.get(), &m_lastError);
    m_indexMemory->GiveBack(std::move(bytes));
    if (!written) m_preparedIndex.reset();
    return written;
}

Status CDataArchive::CommitIndex() {
    if (!m_preparedIndex) return Status::Ok();
    std::unique_ptr<platform::Replacement> index = std::move(m_preparedIndex);
    if (!index->Commit()) {
        Detail(platform::IoError(m_indexPath,
                                 index->FailedStep() == platform::ReplaceStep::kRename
                                     ? "rename the new index over"
                                     : "sync the folder of",
                                 index->LastErrorCode()));
        Fail(Failure::kIndexNotWritten);
        return LastFailure(Failure::kIndexNotWritten);
    }
    m_report.indexWritten = true;
    return Status::Ok();
}

bool CDataArchive::Fail(Failure failure) {
    m_lastFailure = failure;
    m_lastStatus = StatusOf(failure);
    if (m_sink) m_sink(m_lastStatus);
    return false;
}

bool CDataArchive::Detail(const std::string& text) {
    m_lastError = text;
    return false;
}

bool CDataArchive::Detail(const Status& status) {
    return Detail(status.Detail());
}

}  // namespace kelvra
