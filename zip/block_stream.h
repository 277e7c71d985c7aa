// An entry too large to be decoded whole (zip/entry_inflater.h) and made of
// independent blocks (zip/block_inflater.h) is read a window at a time: the
// window's deflated bytes are read into one buffer, the blocks in it that end
// there are decoded side by side into a second one and handed out from it,
// and the bytes of the block that runs past the window's end are kept for the
// next. Both buffers are the whole-entry inflater's (WholeEntryMemory), so
// memory stays bounded whatever the entry's size.
//
// A window whose blocks do not all decode to exactly their share (or that
// holds no whole block) ends the reading by blocks: its bytes, side by side
// as in the package, go to zlib's stream, which may start there because every
// block before it ended where a block of the stream ends.
#pragma once

#include <cstdint>

#include "zip/block_inflater.h"
#include "zip/entry_inflater.h"

namespace kelvra {

class CBlockStream {
  public:
    static constexpr uint32_t kWindowInput = 8u << 20;    // deflated bytes read at a time
    static constexpr uint32_t kWindowOutput = 16u << 20;  // decoded bytes a window holds

    void ShareMemory(WholeEntryMemory* memory) { m_memory = memory ? memory : &m_own; }

    // Reads the entry by blocks from here; false when it is too small to gain.
    bool Begin(uint32_t compressed, uint32_t uncompressed);
    void End() { m_active = false; }
    bool Active() const { return m_active; }

    // Decoded bytes of the window not yet taken.
    uint32_t Left() const { return m_windowOutput - m_taken; }
    // Every byte of the entry decoded and taken.
    bool Finished() const { return m_uncompressedLeft == 0 && Left() == 0; }
    // Where the caller reads the next deflated bytes, and how many (*room).
    uint8_t* ReadTo(uint32_t* room);
    // Decodes the blocks that end in what was read. False when the entry goes
    // to zlib's stream: its bytes from here are at StreamInput().
    bool Decode(uint32_t read);
    const uint8_t* StreamInput() { return m_memory->input.Data(); }
    uint32_t StreamInputSize() const { return m_kept; }
    // Takes up to room decoded bytes where they were decoded: *data points at
    // them until the next window.
    uint32_t Take(const uint8_t** data, uint32_t room);

  private:
    bool Fail() {
        m_active = false;
        return false;
    }

    CBlockInflater m_blocks;
    bool m_active = false;
    uint32_t m_compressedLeft = 0;    // not yet read
    uint32_t m_uncompressedLeft = 0;  // not yet decoded
    uint32_t m_kept = 0;              // bytes at the input's start: a block begun, or all for zlib
    uint32_t m_blockSize = 0;         // 0 until the first block is decoded
    uint32_t m_windowOutput = 0;
    uint32_t m_taken = 0;
    WholeEntryMemory m_own;
    WholeEntryMemory* m_memory = &m_own;
};

}  // namespace kelvra
