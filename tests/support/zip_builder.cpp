#include "tests/support/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace ziptest {
namespace {

void Add16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Add32(Bytes& b, uint32_t v) {
    Add16(b, static_cast<uint16_t>(v));
    Add16(b, static_cast<uint16_t>(v >> 16));
}
void AddText(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}

}  // namespace

std::string RawDeflate(const std::string& data, bool finish) {
    z_stream s{};
    if (deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 16, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, finish ? Z_FINISH : Z_FULL_FLUSH) != (finish ? Z_STREAM_END : Z_OK)) {
        throw std::runtime_error("deflate");
    }
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

namespace {

// The traditional encryption, write side.
class Cipher {
  public:
    explicit Cipher(const std::string& password) {
        for (unsigned char c : password) Update(c);
    }
    uint8_t Encrypt(uint8_t plain) {
        const uint32_t t = (m_keys[2] & 0xFFFF) | 2;
        const uint8_t out = static_cast<uint8_t>(plain ^ ((t * (t ^ 1)) >> 8));
        Update(plain);
        return out;
    }

  private:
    void Update(uint8_t c) {
        const z_crc_t* table = get_crc_table();
        m_keys[0] = table[(m_keys[0] ^ c) & 0xFF] ^ (m_keys[0] >> 8);
        m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
        m_keys[2] = table[(m_keys[2] ^ (m_keys[1] >> 24)) & 0xFF] ^ (m_keys[2] >> 8);
    }
    uint32_t m_keys[3] = {0x12345678, 0x23456789, 0x34567890};
};

}  // namespace

uint32_t Crc32(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string NoiseData(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Half letters, half noise: deflate does something but not much.
        out[i] = (i & 1) ? static_cast<char>('a' + x % 16) : static_cast<char>(x >> 24);
    }
    return out;
}

void PutU16(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void PutU32(Bytes& b, size_t at, uint32_t v) {
    PutU16(b, at, static_cast<uint16_t>(v));
    PutU16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

Bytes BuildZip(const std::vector<TestEntry>& entries, const ZipOptions& options,
               ZipLayout* layout) {
    Bytes out;
    ZipLayout local;
    struct Central {
        uint16_t flags;
        uint32_t crc, csize, usize;
    };
    std::vector<Central> centrals;
    for (const TestEntry& e : entries) {
        std::string stored = e.storedData    ? *e.storedData
                             : e.method == 8 ? RawDeflate(e.data)
                                             : e.data;
        uint16_t flags = (e.descriptor ? 0x0008 : 0) | (e.password.empty() ? 0 : 0x0001);
        const uint32_t crc = Crc32(e.data);
        if (!e.password.empty()) {
            Cipher cipher(e.password);
            std::string sealed;
            for (int i = 0; i < 11; ++i)
                sealed.push_back(
                    static_cast<char>(cipher.Encrypt(static_cast<uint8_t>(i * 37 + 5))));
            const uint8_t check = e.descriptor ? static_cast<uint8_t>(e.dosTime >> 8)
                                               : static_cast<uint8_t>(crc >> 24);
            sealed.push_back(static_cast<char>(cipher.Encrypt(check)));
            for (unsigned char c : stored) sealed.push_back(static_cast<char>(cipher.Encrypt(c)));
            stored = sealed;
        }
        Central c{flags, e.crc.value_or(crc),
                  e.compressedSize.value_or(static_cast<uint32_t>(stored.size())),
                  e.uncompressedSize.value_or(static_cast<uint32_t>(e.data.size()))};
        centrals.push_back(c);
        local.localOffsets.push_back(out.size());
        const std::string localName = e.localName.value_or(e.name);
        Add32(out, 0x04034B50);
        Add16(out, 20);
        Add16(out, e.localFlags.value_or(flags));
        Add16(out, e.localMethod.value_or(e.method));
        Add16(out, e.dosTime);
        Add16(out, e.dosDate);
        // With a descriptor the local values are zeros, as streaming writers leave them.
        Add32(out, e.descriptor ? 0 : c.crc);
        Add32(out, e.descriptor ? 0 : c.csize);
        Add32(out, e.descriptor ? 0 : e.localUncompressedSize.value_or(c.usize));
        Add16(out, static_cast<uint16_t>(localName.size()));
        Add16(out, static_cast<uint16_t>(e.localExtra.size()));
        AddText(out, localName);
        AddText(out, e.localExtra);
        local.dataOffsets.push_back(out.size());
        AddText(out, stored);
        if (e.descriptor) {
            if (e.descriptorSignature) Add32(out, 0x08074B50);
            Add32(out, e.descriptorCrc.value_or(c.crc));
            Add32(out, c.csize);
            Add32(out, c.usize);
        }
    }
    local.directoryOffset = out.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const TestEntry& e = entries[i];
        const Central& c = centrals[i];
        local.centralOffsets.push_back(out.size());
        Add32(out, 0x02014B50);
        Add16(out, 0x031E);  // made by Unix, 3.0
        Add16(out, 20);
        Add16(out, c.flags);
        Add16(out, e.method);
        Add16(out, e.dosTime);
        Add16(out, e.dosDate);
        Add32(out, c.crc);
        Add32(out, c.csize);
        Add32(out, c.usize);
        Add16(out, static_cast<uint16_t>(e.name.size()));
        Add16(out, static_cast<uint16_t>(e.centralExtra.size()));
        Add16(out, static_cast<uint16_t>(e.comment.size()));
        Add16(out, 0);
        Add16(out, 0);
        Add32(out, e.externalAttr);
        Add32(out, static_cast<uint32_t>(local.localOffsets[i]));
        AddText(out, e.name);
        AddText(out, e.centralExtra);
        AddText(out, e.comment);
    }
    local.directorySize = out.size() - local.directoryOffset;
    local.endRecordOffset = out.size();
    const uint16_t count = options.entryCount.value_or(static_cast<uint16_t>(entries.size()));
    Add32(out, 0x06054B50);
    Add16(out, options.thisDisk.value_or(0));
    Add16(out, options.directoryDisk.value_or(0));
    Add16(out, count);
    Add16(out, count);
    Add32(out, static_cast<uint32_t>(local.directorySize));
    Add32(out, static_cast<uint32_t>(local.directoryOffset));
    Add16(out, static_cast<uint16_t>(options.comment.size()));
    AddText(out, options.comment);
    if (layout) *layout = local;
    return out;
}

}  // namespace ziptest
