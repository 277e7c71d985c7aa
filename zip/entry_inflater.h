// Deflated entries that fit in memory are decoded in one call by libdeflate,
// which inflates about twice as fast as zlib's stream, or block by block on
// several cores when the stream is made of independent blocks
// (zip/block_inflater.h). The entry's compressed
// bytes are read whole into a buffer that is kept from entry to entry, decoded
// into a second one, and handed out from there. An entry that does not decode
// to exactly its recorded size from exactly its recorded input goes back to
// zlib's stream over the same bytes, so damaged data gets zlib's answer.
// Without libdeflate in the build nothing fits and zlib does everything.
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "zip/block_inflater.h"

namespace kelvra {

// CRC-32 of the ZIP format, by the fastest routine of the build.
uint32_t ZipCrc32(uint32_t crc, const uint8_t* data, uint32_t size);

// The inflater's two buffers. A caller that opens package after package
// keeps one for all of them (CZipPackage::ShareWholeEntryMemory): its pages
// are touched once for the run, and then large entries are worth decoding
// whole on every system.
struct WholeEntryMemory {
    platform::BulkBuffer input;
    platform::BulkBuffer output;
};

class CWholeEntryInflater {
  public:
    CWholeEntryInflater() = default;
    ~CWholeEntryInflater();
    CWholeEntryInflater(const CWholeEntryInflater&) = delete;
    CWholeEntryInflater& operator=(const CWholeEntryInflater&) = delete;

    static bool Available();
    // Entries up to this size (both compressed and uncompressed) are decoded
    // whole. Fresh memory is slow to touch on the machines measured (a page
    // fault per 4 KB page, several microseconds each under Wine): with 32 MB
    // of plain pages the extraction of a package with 4 and 7 MB entries took
    // twice zlib's time, so there only small entries, whose buffers stay
    // touched from entry to entry, are worth it. Where the buffers get large
    // pages (platform::BulkBuffer), a fault covers 2 MB; where they are kept
    // for a whole run, their faults come once. Large entries then gain as much
    // as small ones, and the bound only caps the memory: two buffers of at
    // most this size.
    uint32_t MaxEntrySize() const;
    bool Fits(uint32_t compressed, uint32_t uncompressed) const;
    // Buffers that outlive this inflater (null: its own).
    void ShareMemory(WholeEntryMemory* memory) {
        m_memory = memory ? memory : &m_own;
        m_shared = memory != nullptr;
    }

    // The next entry is to be decoded whole; forgets the last one.
    void Begin() {
        m_pending = true;
        m_decoded = false;
        m_taken = 0;
        m_decodedSize = 0;
    }
    // Drops the entry (closed, or going to zlib).
    void End() { m_pending = m_decoded = false; }
    bool Pending() const { return m_pending; }
    bool Decoded() const { return m_decoded; }

    // A buffer for the entry's compressed bytes.
    uint8_t* Input(uint32_t size);
    // Decodes the input; true only when it is a deflate stream of exactly
    // `compressed` bytes that gives exactly `uncompressed` bytes.
    bool Decode(uint32_t compressed, uint32_t uncompressed);
    // Takes up to room decoded bytes where they were decoded: *data points at
    // them until the next entry.
    uint32_t TakeInPlace(const uint8_t** data, uint32_t room);

  private:
    static uint8_t* Reserve(platform::BulkBuffer& buffer, uint32_t size);

    void* m_decompressor = nullptr;
    CBlockInflater m_blocks;  // a stream of independent blocks, side by side
    WholeEntryMemory m_own;
    WholeEntryMemory* m_memory = &m_own;
    bool m_shared = false;
    bool m_pending = false;
    bool m_decoded = false;
    uint32_t m_decodedSize = 0;
    uint32_t m_taken = 0;
};

}  // namespace kelvra
