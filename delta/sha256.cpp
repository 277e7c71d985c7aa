#include "delta/sha256.h"

#include <cstring>

#include "delta/sha256_blocks.h"

namespace delta {

namespace {

constexpr std::array<uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

Sha256::Sha256() : m_state(kInitial) {}

void Sha256::Update(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_length += size;
    if (m_buffered > 0) {
        size_t take = std::min(size, m_buffer.size() - m_buffered);
        std::memcpy(m_buffer.data() + m_buffered, p, take);
        m_buffered += take;
        p += take;
        size -= take;
        if (m_buffered < m_buffer.size()) return;
        sha256_blocks::Compress(&m_state, m_buffer.data(), 1);
        m_buffered = 0;
    }
    const size_t whole = size / 64;
    if (whole > 0) sha256_blocks::Compress(&m_state, p, whole);
    p += whole * 64;
    size -= whole * 64;
    if (size > 0) std::memcpy(m_buffer.data(), p, size);
    m_buffered = size;
}

Sha256Digest Sha256::Finish() {
    const uint64_t bits = m_length * 8;
    const uint8_t one = 0x80;
    Update(&one, 1);
    const uint8_t zero = 0;
    while (m_buffered != 56) Update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(length, 8);
    Sha256Digest digest;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(m_state[i] >> (24 - 8 * j));
    }
    *this = Sha256();
    return digest;
}

Sha256Digest Sha256Of(const void* data, size_t size) {
    Sha256 hash;
    hash.Update(data, size);
    return hash.Finish();
}

std::string ToHex(const Sha256Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (uint8_t b : digest) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

}  // namespace delta
