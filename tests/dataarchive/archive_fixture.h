// Fixtures for the data-archive tests, made by code: game and update archives
// built from (archive path, body) pairs and written as index + data files
// (into a testsupport::ScratchFolder), and a loader that reads an archive back and checks that
// every entry and free range lies inside the data file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dataarchive/index_format.h"
#include "tests/support/scratch_folder.h"

namespace kelvra::test {

ArchiveEntry& AddFile(ArchiveFolder& folder, const std::string& name, uint64_t offset,
                      uint32_t length, uint32_t fileTime = 0);
ArchiveFolder& AddFolder(ArchiveFolder& parent, const std::string& name);

// An archive (index + data file) assembled in memory: bodies are laid out one
// after another, each followed by its zero byte, as the tools write them.
class ArchiveBuilder {
  public:
    ArchiveBuilder();

    // An entry at a backslash path (folders made as needed) with this body.
    ArchiveEntry& Add(const std::string& path, const std::string& body, uint32_t fileTime = 0);
    // The same with the folders named one by one (names that hold a 0x5C byte).
    ArchiveEntry& AddIn(const std::vector<std::string>& folders, const std::string& name,
                        const std::string& body, uint32_t fileTime = 0);
    // A free range of length bytes (+1) filled with 'x', listed in file order.
    ArchiveEntry& AddFree(uint32_t length, const std::string& name = "old");
    // Filler bytes that nothing describes (lost space).
    void AddLost(size_t bytes);

    IndexImage& image() { return m_image; }
    std::vector<uint8_t>& data() { return m_data; }
    // The header's file count follows the entries added unless set.
    void SetFileCount(int32_t count) { m_fileCount = count; }

    // data.kvh / data.kvf (or update.kvh / update.kvf / update.log with WriteUpdate).
    void WriteGame(const std::string& dir);
    void WriteUpdate(const std::string& dir);

  private:
    int32_t FileCount() const;

    IndexImage m_image;
    std::vector<uint8_t> m_data;
    int32_t m_added = 0;
    int32_t m_fileCount = -1;
};

// A game archive read back from disk.
struct LoadedArchive {
    IndexImage image;
    std::vector<uint8_t> data;
    std::string error;  // empty when the index decoded and every range fits

    bool ok() const { return error.empty(); }
    // archive path (backslash, as stored) -> body; duplicates keep the first.
    std::map<std::string, std::string> Bodies() const;
    const ArchiveEntry* Find(const std::string& path) const;
    std::string Body(const std::string& path) const;
};

LoadedArchive LoadGame(const std::string& dir);

}  // namespace kelvra::test
