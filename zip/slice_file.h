// A file whose positions are taken in a window [start, start + length) of the
// file it has opened: seeking from the beginning or the end and asking for the
// length see only the window, so a ZIP archive stored inside a larger file (a
// package behind the updater's program image) reads like a file of its own.
// Read is not clipped at the window's end, and GetPosition counts from the
// start of the underlying file; the storage above does the clipping.
#pragma once

#include <cstdint>

#include "zip/zip_file.h"

namespace kelvra {

class CSliceFile : public CFile {
  public:
    void SetWindow(uint64_t start, uint64_t length) {
        m_nWindowStart = start;
        m_nWindowLength = length;
    }
    uint64_t GetWindowStart() const { return m_nWindowStart; }

    // Returns the new position in the underlying file. A position before the
    // start of the underlying file raises CFileException (badSeek).
    uint64_t Seek(int64_t offset, SeekPosition from) override;
    uint64_t GetLength() override { return m_nWindowLength; }

  private:
    uint64_t m_nWindowStart = 0;
    uint64_t m_nWindowLength = 0;
};

}  // namespace kelvra
