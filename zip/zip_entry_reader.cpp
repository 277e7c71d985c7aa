// Reading one entry: open (local header, encryption header, inflate stream),
// read into the caller's buffer, close (CRC-32, the file's time and attributes,
// the data descriptor).
#include <algorithm>
#include <cstring>

#include "platform/filemeta.h"
#include "zip/zip_package.h"

namespace kelvra {
namespace {

constexpr uint32_t kCipherHeaderSize = 12;

}  // namespace

bool CZipPackage::Inflating() const {
    const CZipEntry* entry = m_index.CurrentEntry();
    return entry && entry->m_method == 8;
}

bool CZipPackage::OpenEntry(uint16_t index) {
    if (!IsOpen() || !m_index.HasEntry(index)) return false;
    if (m_storage.MultiVolumeState() == 1) return false;
    if (m_entryState != kEntryNone) return false;
    // The input buffer stays from entry to entry; the same size keeps its bytes.
    m_read.AllocateBuffer();
    m_index.BeginEntry(index);
    CZipEntry& entry = *m_index.CurrentEntry();
    uint32_t compressed = entry.m_compressedSize;
    if (entry.HasEncryption()) {
        if (m_password.GetSize() == 0) {
            m_index.Discard(false);
            return false;
        }
        // The encryption header is part of the stored size; less than it is damage.
        if (compressed < kCipherHeaderSize) RaiseError(kErrBadArchive);
        InitCipherKeys();
        if (!VerifyCipherHeader()) RaiseError(kErrBadPassword);
        compressed -= kCipherHeaderSize;
    }
    z_stream& stream = m_read.m_stream;
    if (entry.m_method == 8) {
        stream.opaque = m_bTrackInflateBlocks ? &m_inflateBlocks : nullptr;
        stream.next_in = nullptr;
        stream.avail_in = 0;
        // Raw deflate data: no zlib header or trailer, 32 KB window.
        CheckInflateResult(inflateInit2(&stream, -MAX_WBITS));
    }
    m_read.m_nCompressedLeft = compressed;
    m_read.m_nUncompressedLeft = entry.m_uncompressedSize;
    // Whole in one call only when nothing else depends on how far the stream
    // reads: no encryption, no data descriptor behind the data, and all of the
    // data inside the archive (a stream that ends early is read no further).
    m_read.m_whole.End();
    m_read.m_blocks.End();
    if (entry.m_method == 8 && !entry.HasEncryption() && !entry.HasDataDescriptor() &&
        m_storage.BytesLeftInWindow() >= compressed) {
        if (m_read.m_whole.Fits(compressed, entry.m_uncompressedSize)) {
            m_read.m_whole.Begin();
        } else {
            m_read.m_blocks.Begin(compressed, entry.m_uncompressedSize);
        }
    }
    m_read.m_nCrc32 = 0;
    stream.total_out = 0;
    stream.avail_in = 0;
    m_entryState = kEntryReading;
    return true;
}

void CZipPackage::DecodeWholeEntry() {
    const uint32_t size = m_read.m_nCompressedLeft;
    uint8_t* input = m_read.m_whole.Input(size);
    m_storage.ReadBytes(input, size, false);
    m_read.m_nCompressedLeft = 0;
    if (!m_read.m_whole.Decode(size, m_read.m_nUncompressedLeft)) {
        // Not a clean stream of the recorded sizes: zlib's stream decides, from
        // the same bytes, what it makes of them.
        m_read.m_whole.End();
        m_read.m_stream.next_in = input;
        m_read.m_stream.avail_in = size;
    }
}

bool CZipPackage::NextBlocks() {
    CBlockStream& blocks = m_read.m_blocks;
    if (!blocks.Active() || blocks.Finished()) return false;
    if (blocks.Left() > 0) return true;
    uint32_t room = 0;
    uint8_t* to = blocks.ReadTo(&room);
    m_storage.ReadBytes(to, room, false);
    m_read.m_nCompressedLeft -= room;
    if (blocks.Decode(room)) return true;
    // zlib's stream (fresh: nothing went through it) from the window's start.
    m_read.m_stream.next_in = const_cast<Bytef*>(blocks.StreamInput());
    m_read.m_stream.avail_in = blocks.StreamInputSize();
    return false;
}

uint32_t CZipPackage::TakeBlocks(const uint8_t** data, uint32_t room) {
    if (!NextBlocks()) return 0;
    const uint32_t got = m_read.m_blocks.Take(data, room);
    m_read.m_nCrc32 = ZipCrc32(m_read.m_nCrc32, *data, got);
    m_read.m_nUncompressedLeft -= got;
    return got;
}

bool CZipPackage::ReadEntryInPlace(const uint8_t** data, uint32_t capacity, uint32_t* got) {
    *got = 0;
    if (m_entryState != kEntryReading || capacity == 0) return false;
    const uint32_t room = std::min(capacity, m_read.m_nUncompressedLeft);
    if (m_read.m_blocks.Active()) {
        // A piece that runs into the next window is copied (ReadEntry): a
        // piece shorter than asked would end the caller's entry.
        if (!NextBlocks() || m_read.m_blocks.Left() < room) return false;
        *got = TakeBlocks(data, room);
        return true;
    }
    if (m_read.m_whole.Pending()) DecodeWholeEntry();
    if (!m_read.m_whole.Decoded()) return false;
    *got = m_read.m_whole.TakeInPlace(data, room);
    m_read.m_nCrc32 = ZipCrc32(m_read.m_nCrc32, *data, *got);
    m_read.m_nUncompressedLeft -= *got;
    return true;
}

uint32_t CZipPackage::ReadEntry(void* buffer, uint32_t capacity) {
    if (m_entryState != kEntryReading || !buffer || capacity == 0) return 0;
    const uint32_t room = std::min(capacity, m_read.m_nUncompressedLeft);
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t copied = 0;
    while (copied < room && m_read.m_blocks.Active()) {
        const uint8_t* decoded = nullptr;
        const uint32_t got = TakeBlocks(&decoded, room - copied);
        if (got == 0) break;
        std::memcpy(out + copied, decoded, got);
        copied += got;
    }
    if (m_read.m_blocks.Active()) return copied;
    const uint8_t* decoded = nullptr;
    uint32_t got = 0;
    if (copied == 0 && ReadEntryInPlace(&decoded, room, &got)) {
        if (got) std::memcpy(buffer, decoded, got);
        return got;
    }
    return copied + ReadStream(out + copied, room - copied);
}

uint32_t CZipPackage::ReadStream(uint8_t* out, uint32_t room) {
    const bool inflating = Inflating();
    z_stream& stream = m_read.m_stream;
    stream.next_out = out;
    stream.avail_out = room;
    uint32_t produced = 0;
    // With all bytes produced but compressed data left, one pass lets the inflate
    // stream take in the rest (its end-of-block code).
    const bool finalPass = room == 0 && m_read.m_nCompressedLeft > 0;
    while (stream.avail_out > 0 || (finalPass && m_read.m_nCompressedLeft > 0)) {
        bool fetched = false;
        if (stream.avail_in == 0 && m_read.m_nCompressedLeft > 0) {
            const uint32_t n = std::min(m_read.m_nCompressedLeft, m_read.m_buffer.GetSize());
            m_storage.ReadBytes(m_read.m_buffer.GetData(), n, false);
            DecryptBuffer(n);
            m_read.m_nCompressedLeft -= n;
            stream.next_in = m_read.m_buffer.GetData();
            stream.avail_in = n;
            fetched = true;
        }
        const uInt inBefore = stream.avail_in;
        uint32_t got = 0;
        if (!inflating) {
            got = std::min(stream.avail_out, stream.avail_in);
            std::memcpy(stream.next_out, stream.next_in, got);
            stream.next_in += got;
            stream.avail_in -= got;
            stream.next_out += got;
            stream.avail_out -= got;
            stream.total_out += got;
        } else {
            const uLong outBefore = stream.total_out;
            const int result = inflate(&stream, Z_SYNC_FLUSH);
            got = static_cast<uint32_t>(stream.total_out - outBefore);
            if (got) m_read.m_nCrc32 = ZipCrc32(m_read.m_nCrc32, stream.next_out - got, got);
            m_read.m_nUncompressedLeft -= got;
            produced += got;
            if (result == Z_STREAM_END) return produced;
            CheckInflateResult(result);
        }
        if (!inflating && got) {
            m_read.m_nCrc32 = ZipCrc32(m_read.m_nCrc32, stream.next_out - got, got);
            m_read.m_nUncompressedLeft -= got;
            produced += got;
        }
        // A stored entry whose sizes disagree (data ends while room is left, or
        // data is left with no room) makes no progress: the read ends here and the
        // close reports the entry as incomplete.
        if (!fetched && got == 0 && stream.avail_in == inBefore) break;
    }
    return produced;
}

int CZipPackage::CloseEntry(const char* targetPath, bool afterError) {
    if (m_entryState != kEntryReading) return 0;
    CZipEntry& entry = *m_index.CurrentEntry();
    int result = 1;
    // Read to its end: only then is the CRC-32 worth comparing and does the file
    // stand at the data descriptor.
    const bool complete = m_read.m_nUncompressedLeft == 0;
    if (!afterError) {
        if (complete) {
            if (m_read.m_nCrc32 != entry.m_crc32) RaiseError(kErrBadCrc);
        } else {
            result = -1;
        }
        if (Inflating()) inflateEnd(&m_read.m_stream);
        if (targetPath) {
            // The path as the file system names it (the written file's own).
            const std::string path = targetPath;
            const std::time_t modified = entry.GetModTime();
            if (modified == static_cast<std::time_t>(-1) ||
                !platform::SetFileTimes(path, modified)) {
                result = 0;
            } else if (!platform::ApplyEntryAttributes(path, entry.m_externalAttr)) {
                result = -2;
            }
        }
    }
    m_index.EndEntry(!afterError && complete);
    m_entryState = kEntryNone;
    m_read.m_whole.End();
    m_read.m_blocks.End();
    FreeInflateBlocks();
    return result;
}

int CZipPackage::CloseEntryFile(CFile& file) {
    const std::string path = file.GetFilePath();
    file.Close();
    return CloseEntry(path.c_str(), false);
}

}  // namespace kelvra
