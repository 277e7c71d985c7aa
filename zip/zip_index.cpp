#include "zip/zip_index.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/bytes.h"
#include "zip/volume_file.h"
#include "zip/zip_exception.h"
#include "zip/zip_paths.h"

namespace kelvra {
namespace {

constexpr uint8_t kEndSignature[4] = {0x50, 0x4B, 0x05, 0x06};
constexpr uint8_t kDescriptorSignature[4] = {0x50, 0x4B, 0x07, 0x08};

}  // namespace

void CZipIndex::Reset() {
    m_bFromDisk = false;
    m_nEndRecordPos = 0;
    m_nArchiveStart = 0;
    m_pCurrentEntry = nullptr;
    m_comment.Free();
}

void CZipIndex::Discard(bool all) {
    m_pCurrentEntry = nullptr;
    m_localExtra.Free();
    if (all) {
        DeleteEntries();
        m_comment.Free();
    }
}

void CZipIndex::RaiseError(int code) const {
    m_pVolumes->RaiseError(code);
}

uint64_t CZipIndex::FindEndRecord() {
    CFile& file = *m_pVolumes->ActiveFile();
    const uint64_t windowLength = file.GetLength();
    const uint32_t limit =
        static_cast<uint32_t>(std::min<uint64_t>(windowLength, kMaxEndRecordSearch));
    // Never smaller than a signature, so every chunk moves the search back.
    const uint32_t step = std::max<uint32_t>(m_nSearchBufferSize, 4);
    CZipBlock buffer(step, false);
    if (limit == 0) RaiseError(kErrNoEndRecord);
    uint32_t done = 0;
    uint32_t back = 0;
    do {
        back = std::min(done + step, limit);
        const uint32_t chunk = back - done;
        file.Seek(-static_cast<int64_t>(back), CFile::end);
        if (file.Read(buffer.GetData(), chunk) != chunk) RaiseError(kErrBadArchive);
        // Backwards, so the signature nearest to the end of the window wins.
        for (uint32_t i = chunk >= 4 ? chunk - 4 + 1 : 0; i-- > 0;) {
            if (std::memcmp(buffer.GetData() + i, kEndSignature, 4) == 0)
                return windowLength - back + i;
        }
        // The next chunk overlaps this one by 3 bytes, so a signature lying across
        // the boundary is still found.
        done += chunk - 3;
    } while (back < limit);
    RaiseError(kErrNoEndRecord);
}

void CZipIndex::Load() {
    CFile& file = *m_pVolumes->ActiveFile();
    m_nEndRecordPos = FindEndRecord();
    const uint64_t windowLength = file.GetLength();
    // The window is the whole archive: a record or comment that would run past its
    // end is cut short, as it would be in a file of its own.
    if (windowLength - m_nEndRecordPos < kEndRecordSize) RaiseError(kErrBadArchive);
    uint8_t record[kEndRecordSize];
    file.Seek(static_cast<int64_t>(m_nEndRecordPos), CFile::begin);
    if (file.Read(record, kEndRecordSize) != kEndRecordSize) RaiseError(kErrBadArchive);
    base::ByteReader r(record, sizeof record);
    r.Bytes(m_endSignature.data(), 4);
    m_thisDisk = r.U16();
    m_diskWithDirectory = r.U16();
    m_entriesOnDisk = r.U16();
    m_entriesTotal = r.U16();
    m_directorySize = r.U32();
    m_directoryOffset = r.U32();
    const uint16_t commentLength = r.U16();

    m_pVolumes->SettleVolumeMode(m_thisDisk);
    const bool single = m_pVolumes->MultiVolumeState() == 0;
    // In 64 bits: offset + size must not wrap around and pass the test.
    const uint64_t directoryEnd = uint64_t{m_directoryOffset} + m_directorySize;
    if (single && m_nEndRecordPos < directoryEnd) RaiseError(kErrBadArchive);
    if (commentLength != 0) {
        if (windowLength - m_nEndRecordPos - kEndRecordSize < commentLength)
            RaiseError(kErrBadArchive);
        m_comment.Allocate(commentLength, false);
        if (file.Read(m_comment.GetData(), commentLength) != commentLength)
            RaiseError(kErrBadArchive);
    }
    m_nArchiveStart = single ? m_nEndRecordPos - directoryEnd : 0;
    if ((m_directorySize == 0) != (m_entriesTotal == 0)) RaiseError(kErrBadArchive);
    m_bFromDisk = true;
    m_pVolumes->SwitchToVolume(m_diskWithDirectory);
    if (m_directorySize != 0) LoadEntries();
}

void CZipIndex::LoadEntries() {
    CFile& file = *m_pVolumes->ActiveFile();
    uint64_t position = m_nArchiveStart + m_directoryOffset;
    file.Seek(static_cast<int64_t>(position), CFile::begin);
    DeleteEntries();
    const bool single = m_pVolumes->MultiVolumeState() == 0;
    m_entries.reserve(m_entriesTotal);
    for (uint32_t i = 0; i < m_entriesTotal; ++i) {
        m_entries.push_back(std::make_unique<CZipEntry>());
        CZipEntry& entry = *m_entries.back();
        if (!entry.ReadCentralRecord(*m_pVolumes)) RaiseError(kErrBadArchive);
        // The headers must end before the end record: a directory that claims more
        // entries, or names and fields longer than it holds, is damaged.
        position += entry.CentralRecordSize();
        if (single && position > m_nEndRecordPos) RaiseError(kErrBadArchive);
        // A zero or control byte in a stored name is damage: the file system would
        // take the name only up to the zero ("..\0x" is ".." there), and the
        // conversion below might hide it.
        if (HasControlByte(entry.GetName())) RaiseError(kErrBadArchive);
        entry.ConvertCharset();
        entry.ConvertSlashes(true);
    }
}

void CZipIndex::BeginEntry(uint16_t index) {
    if (index >= m_entries.size()) throw std::out_of_range("ZIP entry index outside the directory");
    CZipEntry& entry = *m_entries[index];
    m_pCurrentEntry = &entry;
    m_pVolumes->SwitchToVolume(entry.m_diskStart);
    m_pVolumes->ActiveFile()->Seek(static_cast<int64_t>(entry.m_offset + m_nArchiveStart),
                                   CFile::begin);
    uint16_t extraLength = 0;
    if (!entry.ReadLocalRecord(*m_pVolumes, &extraLength)) RaiseError(kErrBadArchive);
    m_localExtra.Free();
    if (extraLength != 0) {
        const int volume = m_pVolumes->GetVolumeNumber();
        m_localExtra.Allocate(extraLength, false);
        m_pVolumes->ReadBytes(m_localExtra.GetData(), extraLength, true);
        if (m_pVolumes->GetVolumeNumber() != volume) RaiseError(kErrBadArchive);
    }
}

void CZipIndex::EndEntry(bool checkDescriptor) {
    if (!m_pCurrentEntry) return;
    m_localExtra.Free();
    if (checkDescriptor && m_pCurrentEntry->HasDataDescriptor()) {
        // The signature is optional: without it the first 4 bytes are the CRC-32.
        uint8_t signature[4];
        m_pVolumes->ReadBytes(signature, 4, false);
        if (std::memcmp(signature, kDescriptorSignature, 4) != 0)
            m_pVolumes->ActiveFile()->Seek(-4, CFile::current);
        uint8_t values[12];
        m_pVolumes->ReadBytes(values, 12, false);
        base::ByteReader r(values, sizeof values);
        ZipCrcAndSizes read;
        read.crc32 = r.U32();
        read.compressedSize = r.U32();
        read.uncompressedSize = r.U32();
        if (!m_pCurrentEntry->MatchesCrcAndSizes(read)) RaiseError(kErrBadArchive);
    }
    m_pCurrentEntry = nullptr;
}

}  // namespace kelvra
