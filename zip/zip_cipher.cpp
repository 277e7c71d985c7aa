// The traditional PKWARE encryption, read side: three keys from the password,
// a 12-byte header checked against the CRC-32 (or the time, with a data
// descriptor), then a key stream XORed over the stored bytes.
#include "zip/zip_package.h"

namespace kelvra {

void CZipPackage::UpdateCipherKeys(uint8_t c) {
    const z_crc_t* table = get_crc_table();
    m_cipherKeys[0] = table[(m_cipherKeys[0] ^ c) & 0xFF] ^ (m_cipherKeys[0] >> 8);
    m_cipherKeys[1] = (m_cipherKeys[1] + (m_cipherKeys[0] & 0xFF)) * 134775813u + 1;
    m_cipherKeys[2] =
        table[(m_cipherKeys[2] ^ (m_cipherKeys[1] >> 24)) & 0xFF] ^ (m_cipherKeys[2] >> 8);
}

void CZipPackage::InitCipherKeys() {
    m_cipherKeys[0] = 0x12345678;
    m_cipherKeys[1] = 0x23456789;
    m_cipherKeys[2] = 0x34567890;
    const uint8_t* p = m_password.GetData();
    for (uint32_t i = 0; i < m_password.GetSize(); ++i) UpdateCipherKeys(p[i]);
}

void CZipPackage::DecryptBuffer(uint32_t count) {
    const CZipEntry* entry = m_index.CurrentEntry();
    if (!entry || !entry->HasEncryption()) return;
    uint8_t* p = m_read.m_buffer.GetData();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t t = (m_cipherKeys[2] & 0xFFFF) | 2;
        const uint8_t c = static_cast<uint8_t>(p[i] ^ (((t * (t ^ 1)) >> 8) & 0xFF));
        p[i] = c;
        UpdateCipherKeys(c);
    }
}

bool CZipPackage::VerifyCipherHeader() {
    constexpr uint32_t kHeaderSize = 12;
    m_storage.ReadBytes(m_read.m_buffer.GetData(), kHeaderSize, false);
    DecryptBuffer(kHeaderSize);
    const CZipEntry& entry = *m_index.CurrentEntry();
    const uint8_t check = entry.HasDataDescriptor() ? static_cast<uint8_t>(entry.m_modTime >> 8)
                                                    : static_cast<uint8_t>(entry.m_crc32 >> 24);
    return m_read.m_buffer.GetData()[kHeaderSize - 1] == check;
}

}  // namespace kelvra
