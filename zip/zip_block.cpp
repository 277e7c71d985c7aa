#include "zip/zip_block.h"

#include <cstring>

namespace kelvra {

CZipBlock& CZipBlock::operator=(const CZipBlock& other) {
    if (this == &other) return *this;
    if (other.m_size == 0) {
        Free();
        return *this;
    }
    Allocate(other.m_size, false);
    std::memcpy(m_data.get(), other.m_data.get(), m_size);
    return *this;
}

uint8_t* CZipBlock::Allocate(uint32_t size, bool zero) {
    if (size != m_size) {
        Free();
        if (size == 0) return nullptr;
        // for_overwrite: the bytes stay untouched until used, as the callers fill them.
        m_data = std::make_unique_for_overwrite<uint8_t[]>(size);
        m_size = size;
    }
    if (zero && m_size) std::memset(m_data.get(), 0, m_size);
    return m_data.get();
}

void CZipBlock::Free() {
    m_data.reset();
    m_size = 0;
}

}  // namespace kelvra
