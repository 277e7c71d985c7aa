// CDataArchive's model: construction, the game tree and its free-space list,
// and the reading and writing of the whole game index.
#include "dataarchive/data_archive.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include "dataarchive/free_space.h"
#include "dataarchive/index_file.h"
#include "platform/game_folder.h"

namespace kelvra {

CDataArchive::CDataArchive(std::string installDir, StatusSink sink)
    : m_installDir(std::move(installDir)),
      m_sink(std::move(sink)),
      m_root(std::make_unique<ArchiveFolder>()),
      m_updateRoot(std::make_unique<ArchiveFolder>()) {
    // The files are found as Windows and Wine find them, ASCII case ignored:
    // a package's UPDATE.KVH is the update index all the same.
    platform::GameFolder folder(m_installDir);
    m_dataPath = folder.Path("data.kvf");
    m_indexPath = folder.Path("data.kvh");
    m_updateDataPath = folder.Path("update.kvf");
    m_updateIndexPath = folder.Path("update.kvh");
    m_updateLogPath = folder.Path("update.log");
    m_deleteListPath = folder.Path("delete.lst");
}

CDataArchive::~CDataArchive() {
    m_dataFile.Close();
    m_updateDataFile.Close();
    FreeFolder(m_root);
    FreeFolder(m_updateRoot);
    m_pending.clear();
    m_replaced.clear();
    m_freed.clear();
    ClearFreeList();
}

void CDataArchive::ReadFreeList(FreeList records) {
    if (!m_freeList.empty()) {
        for (auto& record : records) InsertByLength(m_freeList, std::move(record));
        return;
    }
    // Inserting each record before the first one at least as long leaves the
    // list in ascending order of length, equal lengths in the reverse of their
    // order in the file. A stable sort of the reversed records gives exactly
    // that order in n log n steps instead of n squared: a game's index holds
    // tens of thousands of free ranges.
    std::reverse(records.begin(), records.end());
    std::stable_sort(records.begin(), records.end(),
                     [](const std::unique_ptr<ArchiveEntry>& a,
                        const std::unique_ptr<ArchiveEntry>& b) { return a->length < b->length; });
    m_freeList = std::move(records);
}

void CDataArchive::FreeFolder(std::unique_ptr<ArchiveFolder>& folder) {
    if (!folder) return;
    for (auto& sub : folder->subfolders) FreeFolder(sub);
    folder->subfolders.clear();
    folder->files.clear();
    folder.reset();
}

std::unique_ptr<ArchiveEntry> CDataArchive::TakeEntry(TreeEditor& game, const std::string& path) {
    std::unique_ptr<ArchiveEntry> entry = game.Take(path);
    if (entry) m_fileCount = static_cast<int32_t>(static_cast<uint32_t>(m_fileCount) - 1u);
    return entry;
}

bool CDataArchive::RemoveEntry(TreeEditor& game, const std::string& path) {
    std::unique_ptr<ArchiveEntry> entry = TakeEntry(game, path);
    if (!entry) return false;
    // The one byte of an empty body is not listed as free; it becomes lost space.
    if (entry->length != 0) m_freeList.push_back(std::move(entry));
    return true;
}

bool CDataArchive::RemoveEntry(const std::string& path) {
    TreeEditor game(*m_root);
    return RemoveEntry(game, path);
}

void CDataArchive::InsertEntry(const std::string& path, std::unique_ptr<ArchiveEntry> entry) {
    TreeEditor(*m_root).Insert(path, std::move(entry));
}

bool CDataArchive::AllocateFreeSpace(uint32_t length, uint64_t* offset) {
    return AllocateFrom(m_freeList, length, offset);
}

bool CDataArchive::TakeGameIndex(IndexImage& image) {
    FreeFolder(m_root);
    ClearFreeList();
    m_version = image.header.version;
    m_fileCount = image.header.fileCount;
    m_root = std::make_unique<ArchiveFolder>(std::move(image.root));
    ReadFreeList(std::move(image.freeList));
    m_lostSpace = image.lostSpace;
    m_indexLoaded = true;
    return true;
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

bool CDataArchive::WriteIndex(uint32_t version, int32_t fileCount, bool flushData) {
    // The new index may point at bodies just copied into data.kvf: they must be
    // on disk before the index that refers to them is, so the flush is waited
    // for before the rename. A barrier of the whole file system would do both
    // flushes in one call, but would also write back the step's delta
    // (update.kvf), which is deleted unread once the index is in place.
    std::optional<BackgroundFlush> bodies;
    if (flushData && m_dataFile.IsOpen()) bodies.emplace(m_dataFile);
    IndexHeader header;
    header.version = version;
    header.fileCount = fileCount;
    header.reserved = m_reserved;
    std::vector<uint8_t> bytes = std::move(m_indexBytes);  // its pages are in memory already
    if (!EncodeIndex(header, *m_root, m_freeList, m_lostSpace, &bytes, &m_lastError)) return false;
    auto flushBodies = [&](std::string* error) {
        if (!bodies || bodies->Wait()) return true;
        *error =
            "cannot flush " + m_dataPath + ": " + platform::ErrorText(m_dataFile.LastErrorCode());
        return false;
    };
    return ReplaceFileDurably(m_indexPath, bytes, flushBodies, &m_lastError);
}

bool CDataArchive::Fail(unsigned stringId, const char* code) {
    m_lastStatus = StatusText{stringId, code};
    if (m_sink) m_sink(m_lastStatus);
    return false;
}

bool CDataArchive::Detail(const std::string& text) {
    m_lastError = text;
    return false;
}

}  // namespace kelvra
