// One entry of the central directory, as read from its central file header,
// and the reading of its local header.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "zip/zip_block.h"

namespace kelvra {

class CZipVolumeFile;

// CRC-32, compressed size and uncompressed size: compared and copied as one.
struct ZipCrcAndSizes {
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    bool operator==(const ZipCrcAndSizes&) const = default;
};

class CZipEntry {
  public:
    static constexpr uint32_t kCentralHeaderSize = 46;
    static constexpr uint32_t kLocalHeaderSize = 30;

    virtual ~CZipEntry() = default;

    // Reads the 46 fixed bytes and the name, extra field and comment through the
    // storage (each exactly or kErrBadArchive). False when the signature is wrong.
    bool ReadCentralRecord(CZipVolumeFile& storage);
    // Reads the local header and compares it with this central record; leaves the
    // file after the name. False on any mismatch.
    bool ReadLocalRecord(CZipVolumeFile& storage, uint16_t* localExtraLength);

    bool MatchesCrcAndSizes(const ZipCrcAndSizes& values) const { return values == CrcAndSizes(); }
    void CopyCrcAndSizes(ZipCrcAndSizes* out) const { *out = CrcAndSizes(); }
    ZipCrcAndSizes CrcAndSizes() const { return {m_crc32, m_compressedSize, m_uncompressedSize}; }
    uint32_t CentralRecordSize() const {
        return kCentralHeaderSize + m_name.GetSize() + m_extraField.GetSize() + m_comment.GetSize();
    }

    bool HasEncryption() const { return (m_flag & 0x0001) != 0; }
    bool HasDataDescriptor() const { return (m_flag & 0x0008) != 0; }
    // The folder attribute 0x10, or a name that ends in a separator and no data:
    // jar writers, macOS, Info-ZIP on Unix and Go leave the attribute out.
    bool IsFolder() const;

    // '/' -> '\' (toBackslash) or '\' -> '/' (not splitting double-byte characters).
    void ConvertSlashes(bool toBackslash);
    // The name from the OEM to the ANSI code page (the reader never writes names back).
    void ConvertCharset();

    // Exactly the name's bytes.
    std::string GetName() const;
    // The DOS date and time as local time (DST decided by the C library), or -1
    // when the C library cannot convert it.
    std::time_t GetModTime() const;

    std::array<uint8_t, 4> m_signature{};
    uint16_t m_versionMadeBy = 0;
    uint16_t m_versionNeeded = 0;
    uint16_t m_flag = 0;
    uint16_t m_method = 8;
    uint16_t m_modTime = 0;
    uint16_t m_modDate = 0;
    uint32_t m_crc32 = 0;
    uint32_t m_compressedSize = 0;
    uint32_t m_uncompressedSize = 0;
    uint16_t m_diskStart = 0;
    uint16_t m_internalAttr = 0;
    uint32_t m_externalAttr = 0x20;
    uint32_t m_offset = 0;
    CZipBlock m_extraField;
    CZipBlock m_name;
    CZipBlock m_comment;
};

}  // namespace kelvra
