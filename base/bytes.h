// Little-endian records: one bounds-checked reader over a byte span and one
// writer into a growing buffer. The reader's failure is sticky: after the first
// read past the end every further read yields zeros and ok() stays false, so a
// decoder can read a whole record and test once. No OS calls here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace base {

class ByteReader {
  public:
    ByteReader(const void* data, size_t size)
        : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}

    bool ok() const { return m_ok; }
    size_t position() const { return m_pos; }
    size_t remaining() const { return m_ok ? m_size - m_pos : 0; }
    bool AtEnd() const { return m_pos == m_size; }

    // Marks the reader failed (for a value that decodes but makes no sense).
    void Fail() { m_ok = false; }

    uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    uint64_t U64() { return Take(8); }
    int32_t I32() { return static_cast<int32_t>(U32()); }

    // Copies count bytes out; zero-fills on failure.
    bool Bytes(void* out, size_t count) {
        if (!Has(count)) {
            std::memset(out, 0, count);
            return false;
        }
        std::memcpy(out, m_data + m_pos, count);
        m_pos += count;
        return true;
    }
    // A view of the next count bytes, or nullptr on failure.
    const uint8_t* Span(size_t count) {
        if (!Has(count)) return nullptr;
        const uint8_t* p = m_data + m_pos;
        m_pos += count;
        return p;
    }
    bool Skip(size_t count) { return Span(count) != nullptr || count == 0; }

  private:
    // Overflow-safe: compares against what is left instead of adding to m_pos.
    bool Has(size_t count) {
        if (!m_ok || count > m_size - m_pos) {
            m_ok = false;
            return false;
        }
        return true;
    }
    uint64_t Take(size_t width) {
        if (!Has(width)) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(m_data[m_pos + i]) << (8 * i);
        m_pos += width;
        return v;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

class ByteWriter {
  public:
    void U8(uint8_t v) { m_out.push_back(v); }
    void U16(uint16_t v) { Put(v, 2); }
    void U32(uint32_t v) { Put(v, 4); }
    void U64(uint64_t v) { Put(v, 8); }
    void I32(int32_t v) { Put(static_cast<uint32_t>(v), 4); }
    void Bytes(const void* data, size_t count) {
        const auto* p = static_cast<const uint8_t*>(data);
        m_out.insert(m_out.end(), p, p + count);
    }
    void Str(const std::string& s) { Bytes(s.data(), s.size()); }
    // Room for count more bytes, so that a writer that knows its size grows once.
    void Reserve(size_t count) { m_out.reserve(m_out.size() + count); }

    const std::vector<uint8_t>& data() const { return m_out; }
    std::vector<uint8_t>& data() { return m_out; }
    size_t size() const { return m_out.size(); }
    void Clear() { m_out.clear(); }

  private:
    void Put(uint64_t v, size_t width) {
        uint8_t bytes[8];
        for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
        m_out.insert(m_out.end(), bytes, bytes + width);
    }

    std::vector<uint8_t> m_out;
};

}  // namespace base
