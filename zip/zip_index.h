// The central directory of the archive the storage has opened: the backward
// search for the end record, its checks, every central header, and for the
// extraction the local header before an entry's data and the data descriptor
// after it. Positions count from the start of the window.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zip/zip_block.h"
#include "zip/zip_entry.h"

namespace kelvra {

class CZipVolumeFile;

class CZipIndex {
  public:
    static constexpr uint32_t kEndRecordSize = 22;
    // 22 bytes of record and the largest comment.
    static constexpr uint32_t kMaxEndRecordSearch = 0x10015;

    virtual ~CZipIndex() = default;

    void Reset();
    // Finds and reads the end record, then every entry; raises on any inconsistency.
    void Load();
    uint64_t FindEndRecord();
    void LoadEntries();
    void DeleteEntries() { m_entries.clear(); }
    void Discard(bool all);

    int GetEntryCount() const { return static_cast<int>(m_entries.size()); }
    bool HasEntry(int index) const { return static_cast<uint16_t>(index) < m_entries.size(); }
    CZipEntry& GetEntry(int index) { return *m_entries.at(index); }
    const CZipEntry& GetEntry(int index) const { return *m_entries.at(index); }

    // Makes the entry current and leaves the file at its first data byte.
    // An index outside the directory throws std::out_of_range.
    void BeginEntry(uint16_t index);
    // Checks the data descriptor of the current entry (when it has one and
    // checkDescriptor is set) and clears the current entry.
    void EndEntry(bool checkDescriptor = true);
    CZipEntry* CurrentEntry() { return m_pCurrentEntry; }
    const CZipEntry* CurrentEntry() const { return m_pCurrentEntry; }
    [[noreturn]] void RaiseError(int code) const;

    // End record fields as read.
    std::array<uint8_t, 4> m_endSignature{};
    uint16_t m_thisDisk = 0;
    uint16_t m_diskWithDirectory = 0;
    uint16_t m_entriesOnDisk = 0;
    uint16_t m_entriesTotal = 0;
    uint32_t m_directorySize = 0;
    uint32_t m_directoryOffset = 0;
    CZipBlock m_comment;

    CZipVolumeFile* m_pVolumes = nullptr;
    // Position of the end record in the window, and the bytes in front of the
    // archive inside the window (offsets in the records count from the archive's
    // own start). 64-bit so that a large window cannot wrap them.
    uint64_t m_nEndRecordPos = 0;
    uint64_t m_nArchiveStart = 0;
    uint32_t m_nSearchBufferSize = 0x8000;
    bool m_bFromDisk = false;
    CZipBlock m_localExtra;
    // Names are converted (OEM -> ANSI, '/' -> '\') when loaded.
    const bool m_bNamesConverted = true;

  private:
    std::vector<std::unique_ptr<CZipEntry>> m_entries;
    CZipEntry* m_pCurrentEntry = nullptr;
};

}  // namespace kelvra
