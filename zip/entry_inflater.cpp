/*
 * Decodes an entry in one go from an input buffer to an output buffer. The caller announces it
 * with Begin, fills the memory from Input, calls Decode and then drains the result through
 * TakeInPlace. Decode tries independent blocks first and a single libdeflate call second, and
 * accepts only a result that matches both recorded sizes.
 */
#include "zip/entry_inflater.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#ifdef KELVRA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace kelvra {

// crc is the running value: 0 for the first piece, then the previous result for each following
// one.
uint32_t ZipCrc32(uint32_t crc, const uint8_t* data, uint32_t size) {
#ifdef KELVRA_HAVE_LIBDEFLATE
    // About twice zlib's speed here (carry-less multiply where the CPU has it).
    return libdeflate_crc32(crc, data, size);
#else
    return static_cast<uint32_t>(crc32(crc, data, size));
#endif
}

CWholeEntryInflater::~CWholeEntryInflater() {
#ifdef KELVRA_HAVE_LIBDEFLATE
    if (m_decompressor) {
        libdeflate_free_decompressor(static_cast<libdeflate_decompressor*>(m_decompressor));
    }
#endif
}

bool CWholeEntryInflater::Available() {
#ifdef KELVRA_HAVE_LIBDEFLATE
    return true;
#else
    return false;
#endif
}

uint32_t CWholeEntryInflater::MaxEntrySize() const {
    // The || binds tighter than the ?:, so either condition alone raises the bound from 1 MiB to
    // 16 MiB.
    return m_shared || platform::BulkBuffer::LargePages() ? 16u << 20 : 1u << 20;
}

bool CWholeEntryInflater::Fits(uint32_t compressed, uint32_t uncompressed) const {
    const uint32_t most = MaxEntrySize();
    return Available() && compressed <= most && uncompressed <= most;
}

// An empty entry still asks for one byte, so a null result can be treated as memory running out.
uint8_t* CWholeEntryInflater::Reserve(platform::BulkBuffer& buffer, uint32_t size) {
    // Grown to the largest entry so far and never shrunk: the pages of one
    // entry are touched already for the next.
    uint8_t* data = buffer.Reserve(std::max<size_t>(size, 1));
    if (!data) throw std::bad_alloc();
    return data;
}

uint8_t* CWholeEntryInflater::Input(uint32_t size) {
    return Reserve(m_memory->input, size);
}

bool CWholeEntryInflater::Decode(uint32_t compressed, uint32_t uncompressed) {
    m_pending = false;
#ifdef KELVRA_HAVE_LIBDEFLATE
    // Made at the first Decode and reused for later entries until the destructor frees it.
    if (!m_decompressor) {
        m_decompressor = libdeflate_alloc_decompressor();
        if (!m_decompressor) throw std::bad_alloc();
    }
    uint8_t* output = Reserve(m_memory->output, uncompressed);
    m_taken = 0;
    if (m_blocks.Decode(m_memory->input.Data(), compressed, output, uncompressed)) {
        m_decoded = true;
        m_decodedSize = uncompressed;
        return true;
    }
    size_t in = 0;
    size_t out = 0;
    // This form reports the bytes consumed and produced, so a stream that ends early is noticed:
    // with 1000 bytes recorded and 990 used, in differs from compressed and the entry is refused.
    const libdeflate_result result = libdeflate_deflate_decompress_ex(
        static_cast<libdeflate_decompressor*>(m_decompressor), m_memory->input.Data(), compressed,
        output, uncompressed, &in, &out);
    m_decoded = result == LIBDEFLATE_SUCCESS && in == compressed && out == uncompressed;
    m_decodedSize = m_decoded ? uncompressed : 0;
#else
    (void)compressed;
    (void)uncompressed;
    m_decoded = false;
#endif
    m_taken = 0;
    return m_decoded;
}

uint32_t CWholeEntryInflater::TakeInPlace(const uint8_t** data, uint32_t room) {
    // m_taken never passes m_decodedSize, so this cannot wrap. For 100 decoded bytes and a room of
    // 64, the calls give 64, 36 and then 0.
    const uint32_t n = std::min(room, m_decodedSize - m_taken);
    *data = m_memory->output.Data() + m_taken;
    m_taken += n;
    return n;
}

}  // namespace kelvra
