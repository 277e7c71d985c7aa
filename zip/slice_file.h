// A file whose positions are taken in a window [start, start + length) of the
// file it has opened: seeking from the beginning or the end and asking for the
// length see only the window, so a ZIP archive stored inside a larger file (a
// package behind the updater's program image) reads like a file of its own.
// Read is not clipped at the window's end, and GetPosition counts from the
// start of the underlying file; the storage above does the clipping.
//
// The position is kept here rather than asked of the OS, and reads go through
// a read-ahead block: the reader's small header and data reads then cost no
// system call each, and a seek is arithmetic until the next read.
#pragma once

#include <cstdint>

#include "zip/zip_block.h"
#include "zip/zip_file.h"

namespace kelvra {

class CSliceFile : public CFile {
  public:
    // Bytes fetched from the file at a time; reads this large or larger go
    // straight into the caller's buffer.
    static constexpr uint32_t kReadAheadSize = 256 * 1024;

    bool Open(const std::string& path, unsigned flags, CFileException* error = nullptr) override;
    bool OpenDuplicate(const platform::File& source, CFileException* error = nullptr) override;
    void Close() override;

    void SetWindow(uint64_t start, uint64_t length) {
        m_nWindowStart = start;
        m_nWindowLength = length;
    }
    uint64_t GetWindowStart() const { return m_nWindowStart; }

    // Returns the new position in the underlying file. A position before the
    // start of the underlying file raises CFileException (badSeek).
    uint64_t Seek(int64_t offset, SeekPosition from) override;
    uint64_t GetLength() override { return m_nWindowLength; }
    uint64_t GetPosition() override;
    uint32_t Read(void* buffer, uint32_t count) override;

  private:
    // Reads at the kept position without touching the read-ahead block.
    uint32_t ReadAtPosition(uint8_t* buffer, uint32_t count);
    void DropReadAhead() { m_aheadLength = 0; }

    uint64_t m_nWindowStart = 0;
    uint64_t m_nWindowLength = 0;
    uint64_t m_position = 0;
    CZipBlock m_readAhead;
    uint64_t m_aheadStart = 0;   // file offset of the block's first byte
    uint32_t m_aheadLength = 0;  // valid bytes in the block
};

}  // namespace kelvra
