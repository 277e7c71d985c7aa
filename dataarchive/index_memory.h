// The memory of data.kvh as one merge read it, put to three uses in turn:
// the index's bytes until they are decoded, then the buffer of the body
// copies, then the bytes of the new index. A merge that touched fresh pages
// for each use spent as long on page faults as on copying. The order is kept
// here, not left to comments: the copy buffer is the index's memory only once
// the index is marked decoded, and only while it has not been taken back.
// A caller that merges step after step keeps one IndexMemory for all of them
// (CDataArchive::ShareIndexMemory) and the new index's bytes come back to it:
// each merge then finds its pages in memory, where a fresh allocation per
// step costs a page fault per page again (and on Windows a fresh mapping of
// the system's, since blocks this large bypass the heap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kelvra {

class IndexMemory {
  public:
    // Where data.kvh is read to. Starts a new round of uses.
    std::vector<uint8_t>& ForReading() {
        m_decoded = false;
        return m_bytes;
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    // Nothing reads the index's bytes any more.
    void MarkDecoded() { m_decoded = true; }
    // A buffer of at least size bytes for the body copies, never zero-filled
    // (every byte written from it was read into it first): the index's memory
    // when it is decoded and large enough, else one of its own.
    uint8_t* CopyBuffer(size_t size) {
        if (m_decoded && m_bytes.size() >= size) return m_bytes.data();
        if (m_ownSize < size) {
            m_own.reset(new uint8_t[size]);
            m_ownSize = size;
        }
        return m_own.get();
    }
    // The memory for the new index's bytes (its pages are in memory already);
    // from now on copies get a buffer of their own.
    std::vector<uint8_t> TakeForEncoding() {
        m_decoded = false;
        return std::move(m_bytes);
    }
    // The new index's bytes, written: their memory is the next round's.
    void GiveBack(std::vector<uint8_t>&& bytes) {
        m_decoded = false;
        m_bytes = std::move(bytes);
    }

  private:
    std::vector<uint8_t> m_bytes;
    std::unique_ptr<uint8_t[]> m_own;
    size_t m_ownSize = 0;
    bool m_decoded = false;
};

}  // namespace kelvra
