/*
 * Serves seeks and reads from a position kept in m_position and one read-ahead block. Seek only
 * does arithmetic unless the target is out of range; Read copies from the block where it covers
 * the position, and otherwise refills it or reads straight into the caller's buffer. Opening and
 * closing empty the block, so one file's bytes are not served for another.
 */
#include "zip/slice_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kelvra {

bool CSliceFile::Open(const std::string& path, unsigned flags, CFileException* error) {
    // This is byte 0 of the underlying file, not the window's start, and the window stays as it
    // was set; a seek from begin enters it.
    m_position = 0;
    DropReadAhead();
    return CFile::Open(path, flags, error);
}

bool CSliceFile::OpenDuplicate(const platform::File& source, CFileException* error) {
    m_position = 0;
    DropReadAhead();
    return CFile::OpenDuplicate(source, error);
}

void CSliceFile::Close() {
    DropReadAhead();
    CFile::Close();
}

uint64_t CSliceFile::Seek(int64_t offset, SeekPosition from) {
    if (!IsOpen()) return CFile::Seek(offset, from);  // raises as a closed file does
    const uint64_t base = from == begin     ? m_nWindowStart
                          : from == current ? m_position
                                            : m_nWindowStart + m_nWindowLength;
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // Adding 1 before negating avoids overflow for the smallest int64_t. With base 100, offset
    // -100 gives 99 + 1 = 100 and is allowed; -101 is before the start.
    const bool before = offset < 0 && static_cast<uint64_t>(-(offset + 1)) + 1 > base;
    const bool beyond =
        base > limit || (offset > 0 && static_cast<uint64_t>(offset) > limit - base);
    if (before || beyond) {
        // Let the OS refuse it the way its own seek does, with its own error:
        // the window position first, then the offset relative to it.
        CFile::Seek(static_cast<int64_t>(base), begin);
        m_position = CFile::Seek(offset, current);
        return m_position;
    }
    m_position = offset < 0 ? base - (static_cast<uint64_t>(-(offset + 1)) + 1)
                            : base + static_cast<uint64_t>(offset);
    return m_position;
}

uint64_t CSliceFile::GetPosition() {
    if (!IsOpen()) return CFile::GetPosition();  // raises
    return m_position;
}

uint32_t CSliceFile::ReadAtPosition(uint8_t* buffer, uint32_t count) {
    const int64_t n = m_file.ReadAt(m_position, buffer, count);
    if (n < 0) ThrowLastError();
    return static_cast<uint32_t>(n);
}

uint32_t CSliceFile::Read(void* buffer, uint32_t count) {
    if (count == 0) return 0;
    if (!IsOpen()) return CFile::Read(buffer, count);  // raises
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const uint64_t aheadEnd = m_aheadStart + m_aheadLength;
        if (m_position >= m_aheadStart && m_position < aheadEnd) {
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(count - done, aheadEnd - m_position));
            std::memcpy(out + done, m_readAhead.GetData() + (m_position - m_aheadStart), n);
            done += n;
            m_position += n;
            continue;
        }
        const uint32_t wanted = count - done;
        // The block stays valid here, since it is tied to its own file offset and not to
        // m_position.
        if (wanted >= kReadAheadSize) {
            const uint32_t n = ReadAtPosition(out + done, wanted);
            done += n;
            m_position += n;
            break;  // all of it, or the file ended
        }
        // Read ahead up to the window's end, which is where the archive ends;
        // outside the window only what was asked for.
        const uint64_t windowEnd = m_nWindowStart + m_nWindowLength;
        uint32_t block = wanted;
        if (m_position < windowEnd) {
            // With 10 bytes left in the window and 30 wanted, min gives 10 and max restores 30, so
            // the request is never cut at the window's end.
            block = static_cast<uint32_t>(std::max<uint64_t>(
                wanted, std::min<uint64_t>(kReadAheadSize, windowEnd - m_position)));
        }
        if (m_readAhead.GetSize() < kReadAheadSize) m_readAhead.Allocate(kReadAheadSize, false);
        // Emptied before the read, which overwrites the block and may throw; the old range would
        // then describe bytes that are gone.
        DropReadAhead();
        const uint32_t n = ReadAtPosition(m_readAhead.GetData(), block);
        if (n == 0) break;
        m_aheadStart = m_position;
        m_aheadLength = n;
    }
    return done;
}

}  // namespace kelvra
