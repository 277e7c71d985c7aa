// SHA-256 (FIPS 180-4), the digest a delta names its source and its result
// by. Our own few lines: the POSIX and the Windows builds share them, and
// neither needs a crypto library for one hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace delta {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
  public:
    Sha256();
    void Update(const void* data, size_t size);
    // The digest of everything given; the object starts over afterwards.
    Sha256Digest Finish();

  private:
    std::array<uint32_t, 8> m_state;
    std::array<uint8_t, 64> m_buffer;
    size_t m_buffered = 0;
    uint64_t m_length = 0;
};

Sha256Digest Sha256Of(const void* data, size_t size);
// Lower-case hex, for messages and logs.
std::string ToHex(const Sha256Digest& digest);

}  // namespace delta
