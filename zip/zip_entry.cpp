#include "zip/zip_entry.h"

#include <cstring>

#include "base/bytes.h"
#include "platform/codepage.h"
#include "zip/volume_file.h"
#include "zip/zip_paths.h"

namespace kelvra {
namespace {

constexpr uint8_t kCentralSignature[4] = {0x50, 0x4B, 0x01, 0x02};
constexpr uint8_t kLocalSignature[4] = {0x50, 0x4B, 0x03, 0x04};

void ReadBlock(CZipVolumeFile& storage, CZipBlock& block, uint16_t length) {
    block.Allocate(length, false);
    // Each part exactly: a record that runs past the data is a damaged archive,
    // never a block with undefined bytes in it.
    storage.ReadBytes(block.GetData(), length, true);
}

}  // namespace

bool CZipEntry::ReadCentralRecord(CZipVolumeFile& storage) {
    uint8_t header[kCentralHeaderSize];
    storage.ReadBytes(header, kCentralHeaderSize, true);
    base::ByteReader r(header, sizeof header);
    r.Bytes(m_signature.data(), 4);
    m_versionMadeBy = r.U16();
    m_versionNeeded = r.U16();
    m_flag = r.U16();
    m_method = r.U16();
    m_modTime = r.U16();
    m_modDate = r.U16();
    m_crc32 = r.U32();
    m_compressedSize = r.U32();
    m_uncompressedSize = r.U32();
    uint16_t nameLength = r.U16();
    uint16_t extraLength = r.U16();
    uint16_t commentLength = r.U16();
    m_diskStart = r.U16();
    m_internalAttr = r.U16();
    m_externalAttr = r.U32();
    m_offset = r.U32();
    if (std::memcmp(m_signature.data(), kCentralSignature, 4) != 0) return false;
    ReadBlock(storage, m_name, nameLength);
    if (extraLength) ReadBlock(storage, m_extraField, extraLength);
    if (commentLength) ReadBlock(storage, m_comment, commentLength);
    return true;
}

bool CZipEntry::ReadLocalRecord(CZipVolumeFile& storage, uint16_t* localExtraLength) {
    uint8_t header[kLocalHeaderSize];
    storage.ReadBytes(header, kLocalHeaderSize, true);
    base::ByteReader r(header, sizeof header);
    uint8_t signature[4];
    r.Bytes(signature, 4);
    r.U16();  // version needed: not compared
    uint16_t flags = r.U16();
    uint16_t method = r.U16();
    r.U16();  // time and date: the central record's count
    r.U16();
    ZipCrcAndSizes values;
    values.crc32 = r.U32();
    values.compressedSize = r.U32();
    values.uncompressedSize = r.U32();
    uint16_t nameLength = r.U16();
    uint16_t extraLength = r.U16();
    if (std::memcmp(signature, kLocalSignature, 4) != 0 || flags != m_flag || method != m_method ||
        (m_method != 0 && m_method != 8) || nameLength != m_name.GetSize()) {
        return false;
    }
    // With a data descriptor the local values may be zeros; the descriptor is
    // compared after the data instead.
    if (!HasDataDescriptor() && !MatchesCrcAndSizes(values)) return false;
    *localExtraLength = extraLength;
    storage.ActiveFile()->Seek(nameLength, CFile::current);
    return true;
}

void CZipEntry::ConvertSlashes(bool toBackslash) {
    char* p = reinterpret_cast<char*>(m_name.GetData());
    if (!p) return;
    char* end = p + m_name.GetSize();
    if (toBackslash) {
        // '/' is never the second byte of a double-byte character.
        for (; p != end; ++p) {
            if (*p == '/') *p = '\\';
        }
        return;
    }
    const unsigned codePage = platform::ActiveCodePage();
    while (p != end) {
        size_t n = platform::CharLength(p, end, codePage);
        if (n == 1 && *p == '\\') *p = '/';
        p += n;
    }
}

void CZipEntry::ConvertCharset() {
    if (m_name.GetSize() == 0) return;
    std::string ansi = platform::OemToAnsi(GetName());
    m_name.Allocate(static_cast<uint32_t>(ansi.size()), false);
    if (!ansi.empty()) std::memcpy(m_name.GetData(), ansi.data(), ansi.size());
}

bool CZipEntry::IsFolder() const {
    if (m_externalAttr & 0x10) return true;
    if (m_uncompressedSize != 0) return false;
    const std::string name = GetName();
    return !name.empty() && TrimTrailingSeparators(name).size() != name.size();
}

std::string CZipEntry::GetName() const {
    if (m_name.GetSize() == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(m_name.GetData()), m_name.GetSize());
}

std::time_t CZipEntry::GetModTime() const {
    std::tm t{};
    t.tm_sec = 2 * (m_modTime & 0x1F);
    t.tm_min = (m_modTime >> 5) & 0x3F;
    t.tm_hour = (m_modTime >> 11) & 0x1F;
    t.tm_mday = m_modDate & 0x1F;
    t.tm_mon = ((m_modDate >> 5) & 0x0F) - 1;
    t.tm_year = 80 + ((m_modDate >> 9) & 0x7F);
    t.tm_isdst = -1;
    // mktime normalises fields out of range (day 0 is the last day of the month before).
    return std::mktime(&t);
}

}  // namespace kelvra
