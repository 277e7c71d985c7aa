// An owned byte buffer of the ZIP reader. Allocate with the current size keeps
// the bytes, so a buffer reused across entries is not touched afresh.
#pragma once

#include <cstdint>
#include <memory>

namespace kelvra {

class CZipBlock {
  public:
    CZipBlock() = default;
    CZipBlock(uint32_t size, bool zero) { Allocate(size, zero); }
    virtual ~CZipBlock() = default;
    CZipBlock(const CZipBlock& other) { *this = other; }
    CZipBlock& operator=(const CZipBlock& other);

    // Returns the data pointer (null for size 0). The same size reuses the bytes
    // (zero-filled when zero is set); any other size takes fresh bytes, zero-filled
    // only when zero is set. Throws std::bad_alloc when memory runs out.
    uint8_t* Allocate(uint32_t size, bool zero);
    void Free();

    uint8_t* GetData() { return m_data.get(); }
    const uint8_t* GetData() const { return m_data.get(); }
    uint32_t GetSize() const { return m_size; }

  private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_size = 0;
};

}  // namespace kelvra
