#include "zip/slice_file.h"

namespace kelvra {

uint64_t CSliceFile::Seek(int64_t offset, SeekPosition from) {
    if (from == current) return CFile::Seek(offset, current);
    // The window position first, then the offset relative to it, so a position
    // before the start of the underlying file fails as the OS's own seek does.
    uint64_t base = from == begin ? m_nWindowStart : m_nWindowStart + m_nWindowLength;
    CFile::Seek(static_cast<int64_t>(base), begin);
    return CFile::Seek(offset, current);
}

}  // namespace kelvra
