/*
 * Inflates a large entry one window at a time. After Begin, the caller repeats a round: ReadTo
 * gives the place for the deflated bytes, Decode turns whole blocks into output, and Take hands
 * that out until Left() is 0. Decode overwrites the output buffer, so a round must be drained
 * before the next. The counters of bytes left tie the rounds together, and a failed Decode leaves
 * the window's input in place for zlib.
 */
#include "zip/block_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace kelvra {

bool CBlockStream::Begin(uint32_t compressed, uint32_t uncompressed) {
    m_active = CWholeEntryInflater::Available() && uncompressed >= CBlockInflater::kWorthIt;
    m_compressedLeft = compressed;
    m_uncompressedLeft = uncompressed;
    m_kept = m_blockSize = m_windowOutput = m_taken = 0;
    return m_active;
}

uint8_t* CBlockStream::ReadTo(uint32_t* room) {
    // Room behind the window for the end mark written behind its last block.
    uint8_t* input = m_memory->input.Reserve(kWindowInput + 8);
    if (!input) throw std::bad_alloc();
    *room = std::min(kWindowInput - m_kept, m_compressedLeft);
    return input + m_kept;
}

bool CBlockStream::Decode(uint32_t read) {
    // read must not exceed the room ReadTo gave: the subtraction is unsigned and would wrap.
    m_compressedLeft -= read;
    const uint32_t total = m_kept + read;
    m_kept = total;  // all of it, should the window go to zlib
    m_windowOutput = m_taken = 0;
    uint8_t* in = m_memory->input.Data();
    const bool streamEnds = m_compressedLeft == 0;
    std::vector<uint32_t> bounds = CBlockInflater::BlockEnds(in, total);
    bounds.insert(bounds.begin(), 0);
    if (streamEnds) bounds.push_back(total);
    size_t blocks = bounds.size() - 1;
    if (blocks == 0) return Fail();  // no block ends in a whole window
    uint8_t* out = m_memory->output.Reserve(kWindowOutput);
    if (!out) throw std::bad_alloc();
    size_t first = 0;
    if (m_blockSize == 0) {
        if (!m_blocks.FirstBlock(in, bounds[1], out,
                                 std::min<uint32_t>(m_uncompressedLeft, kWindowOutput),
                                 &m_blockSize))
            return Fail();
        first = 1;
    }
    // As many blocks as the output holds; the rest wait for the next window.
    const size_t most = std::max<size_t>(1, kWindowOutput / m_blockSize);
    bool lastOfStream = streamEnds;
    // With 1 MiB blocks the output holds 16, so of 20 found 4 stay in the input. The stream's last
    // block is then not in this run, even if all input has been read; the next round may read 0
    // bytes and still decode.
    if (blocks > most) {
        blocks = most;
        bounds.resize(blocks + 1);
        lastOfStream = false;
    }
    uint64_t full = uint64_t{m_blockSize} * (lastOfStream ? blocks - 1 : blocks);
    uint32_t lastSize = m_blockSize;
    // Only the stream's last block may be shorter: with 2.5 MiB left and three 1 MiB blocks, full
    // is 2 MiB and lastSize 0.5 MiB.
    if (lastOfStream) {
        if (full >= m_uncompressedLeft || m_uncompressedLeft - full > m_blockSize) return Fail();
        lastSize = static_cast<uint32_t>(m_uncompressedLeft - full);
    } else if (full >= m_uncompressedLeft) {
        // Blocks are still to come, so at least one byte must remain for them.
        return Fail();
    }
    // The first block was the whole stream and is decoded already; rest holds a single bound, so
    // its size is checked here.
    if (first == 1 && blocks == 1 && lastOfStream && lastSize != m_blockSize) return Fail();
    const std::vector<uint32_t> rest(bounds.begin() + static_cast<ptrdiff_t>(first), bounds.end());
    if (!m_blocks.DecodeRun(in, rest, lastOfStream, m_blockSize, lastSize,
                            out + uint64_t{first} * m_blockSize))
        return Fail();
    const uint64_t made = full + (lastOfStream ? lastSize : 0);
    m_windowOutput = static_cast<uint32_t>(made);
    m_uncompressedLeft -= m_windowOutput;
    // The block begun at the window's end moves to its start.
    const uint32_t used = bounds[blocks];
    m_kept = total - used;
    std::memmove(m_memory->input.Data(), in + used, m_kept);
    return true;
}

uint32_t CBlockStream::Take(const uint8_t** data, uint32_t room) {
    const uint32_t n = std::min(room, Left());
    *data = m_memory->output.Data() + m_taken;
    m_taken += n;
    return n;
}

}  // namespace kelvra
