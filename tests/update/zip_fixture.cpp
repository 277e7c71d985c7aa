/*
 * Builds complete ZIP archives in memory and finds positions in them again. MakeZip writes each
 * entry's local header and data to one buffer while collecting its central header in a second,
 * then joins the two and adds the end record. Locate depends on that layout: a local header at
 * offset 0 and an end record without a comment.
 */
#include "zip_fixture.h"

#include <zlib.h>

#include "platform/bytes.h"

namespace testzip {
namespace {

// Negative window bits give a raw deflate stream without zlib header or trailer, as ZIP requires.
// The output buffer has the worst-case size, so one Z_FINISH call is enough.
std::string Deflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

std::vector<uint8_t> MakeZip(const std::vector<Entry>& entries) {
    platform::ByteWriter file, central;
    for (const Entry& e : entries) {
        const std::string stored = e.deflate ? Deflate(e.data) : e.data;
        // The checksum covers the uncompressed data, even for a deflated entry.
        const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                   static_cast<uInt>(e.data.size()));
        // Taken before the local header is written, so the central header points to its start; the
        // first entry gets 0.
        const uint32_t offset = static_cast<uint32_t>(file.size());
        const uint16_t method = e.deflate ? 8 : 0;
        // Fixed DOS time, 12:30 on 15 June 2020, so equal entries give equal bytes.
        const uint16_t time = (12 << 11) | (30 << 5), date = ((2020 - 1980) << 9) | (6 << 5) | 15;
        file.U32(0x04034B50);
        file.U16(20);
        file.U16(0);
        file.U16(method);
        file.U16(time);
        file.U16(date);
        file.U32(crc);
        file.U32(static_cast<uint32_t>(stored.size()));
        file.U32(static_cast<uint32_t>(e.data.size()));
        file.U16(static_cast<uint16_t>(e.name.size()));
        file.U16(0);
        file.Str(e.name);
        file.Str(stored);

        central.U32(0x02014B50);
        central.U16(20);
        central.U16(20);
        central.U16(0);
        central.U16(method);
        central.U16(time);
        central.U16(date);
        central.U32(crc);
        central.U32(static_cast<uint32_t>(stored.size()));
        central.U32(static_cast<uint32_t>(e.data.size()));
        central.U16(static_cast<uint16_t>(e.name.size()));
        central.U16(0);
        central.U16(0);
        central.U16(0);
        central.U16(0);
        central.U32(e.externalAttributes);
        central.U32(offset);
        central.Str(e.name);
    }
    const uint32_t cdOffset = static_cast<uint32_t>(file.size());
    file.Bytes(central.data().data(), central.size());
    file.U32(0x06054B50);
    file.U16(0);
    file.U16(0);
    file.U16(static_cast<uint16_t>(entries.size()));
    file.U16(static_cast<uint16_t>(entries.size()));
    file.U32(static_cast<uint32_t>(central.size()));
    file.U32(cdOffset);
    file.U16(0);
    return file.data();
}

Layout Locate(const std::vector<uint8_t>& zip) {
    Layout layout;
    layout.endRecord = zip.size() - 22;
    platform::ByteReader end(zip.data() + layout.endRecord, 22);
    // Signature, disk numbers, counts and directory size take 4+4+4+4 bytes before the directory
    // offset.
    end.Skip(16);
    layout.centralDirectory = end.U32();
    platform::ByteReader local(zip.data(), zip.size());
    local.Skip(26);
    uint16_t nameLength = local.U16(), extraLength = local.U16();
    // A five-letter name without extra field gives 30+5+0 = 35.
    layout.firstDataOffset = 30u + nameLength + extraLength;
    return layout;
}

}  // namespace testzip
