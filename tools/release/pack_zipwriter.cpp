#include "tools/release/pack_zipwriter.h"

#include <zlib.h>

#include "base/bytes.h"
#include "platform/file.h"
#include "tools/common/pack_progress.h"
#include "tools/common/pack_time.h"

namespace pack {
namespace {

constexpr size_t kChunk = 1 << 18;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint16_t kVersion20 = 20;  // made by: host 0 (MS-DOS/FAT) in the high byte
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodStored = 0;
constexpr uint32_t kArchiveAttribute = 0x20;
constexpr uint32_t kModeExecutable = 0x81FF;  // regular file, rwxrwxrwx
constexpr uint32_t kModePlain = 0x81B6;       // regular file, rw-rw-rw-
constexpr size_t kMaxEntries = 0xFFFF;

// What is said of a file or entry that a ZIP without ZIP64 cannot hold.
std::string TooLarge(const std::string& what) {
    return what + ": larger than 4 GiB - 1 bytes, which a ZIP without ZIP64 cannot hold";
}

// Opens a source file for reading; error says which and why when it cannot.
bool OpenSource(platform::File& in, const std::string& path, std::string* error) {
    if (in.Open(path, platform::kRead)) return true;
    *error = OsError(path, "cannot open", in.LastErrorCode());
    return false;
}
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

// The end of deflate's state whatever way the entry ends.
struct Deflater {
    z_stream stream{};
    bool ready = false;
    bool Init() {
        ready = deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        return ready;
    }
    ~Deflater() {
        if (ready) deflateEnd(&stream);
    }
};

void LocalHeader(base::ByteWriter& w, const ZipEntryInfo& e) {
    w.U32(kLocalSignature);
    w.U16(kVersion20);
    w.U16(0);  // flags
    w.U16(e.method);
    w.U16(e.dosTime);
    w.U16(e.dosDate);
    w.U32(e.crc32);
    w.U32(e.compressedSize);
    w.U32(e.size);
    w.U16(static_cast<uint16_t>(e.name.size()));
    w.U16(0);  // extra field length
    w.Str(e.name);
}

void CentralHeader(base::ByteWriter& w, const ZipEntryInfo& e) {
    w.U32(kCentralSignature);
    w.U16(kVersion20);
    w.U16(kVersion20);
    w.U16(0);
    w.U16(e.method);
    w.U16(e.dosTime);
    w.U16(e.dosDate);
    w.U32(e.crc32);
    w.U32(e.compressedSize);
    w.U32(e.size);
    w.U16(static_cast<uint16_t>(e.name.size()));
    w.U16(0);  // extra field
    w.U16(0);  // comment
    w.U16(0);  // disk number start
    w.U16(0);  // internal attributes
    w.U32(e.externalAttributes);
    w.U32(e.localHeaderOffset);
    w.Str(e.name);
}

}  // namespace

void ToDosDateTime(std::time_t t, uint16_t* dosTime, uint16_t* dosDate) {
    std::tm tm{};
#ifdef _WIN32
    const bool converted = gmtime_s(&tm, &t) == 0;
#else
    const bool converted = gmtime_r(&t, &tm) != nullptr;
#endif
    if (!converted || tm.tm_year < 80) {
        *dosTime = 0;
        *dosDate = (1 << 5) | 1;  // 1980-01-01
        return;
    }
    if (tm.tm_year > 80 + 127) {
        // 2107-12-31 23:59:58, the latest the fields hold.
        tm = std::tm{};
        tm.tm_sec = 59;
        tm.tm_min = 59;
        tm.tm_hour = 23;
        tm.tm_mday = 31;
        tm.tm_mon = 11;
        tm.tm_year = 80 + 127;
    }
    *dosTime = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    *dosDate =
        static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

namespace {
bool IsWindowsProgram(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == "exe" || ext == "com" || ext == "bat" || ext == "cmd" || ext == "btm";
}
}  // namespace

ZipEntryInfo EntryFor(const std::string& storedName, const std::string& diskName, int64_t mtime,
                      bool executable) {
    ZipEntryInfo info;
    info.name = storedName;
    ToDosDateTime(static_cast<std::time_t>(StoredTime(mtime)), &info.dosTime, &info.dosDate);
    uint32_t mode = executable || IsWindowsProgram(diskName) ? kModeExecutable : kModePlain;
    info.externalAttributes = (mode << 16) | kArchiveAttribute;
    return info;
}

ZipWriter::ZipWriter() : m_in(kChunk), m_deflated(kChunk) {}
ZipWriter::~ZipWriter() = default;

bool ZipWriter::Open(const std::string& path, std::string* error) {
    return m_out.Open(path, error);
}

bool ZipWriter::Put(const void* data, size_t size, std::string* error) {
    if (!m_out.Write(data, size, error)) return false;
    m_position += size;
    return true;
}

bool ZipWriter::MayAdd(const std::string& sourcePath, const ZipEntryInfo& info,
                       std::string* error) const {
    if (m_entries.size() >= kMaxEntries) {
        *error = sourcePath + ": a package holds at most 65535 entries";
        return false;
    }
    if (info.name.empty() || info.name.size() > 0xFFFF) {
        *error = sourcePath + ": the entry name must be 1 to 65535 bytes";
        return false;
    }
    if (m_position > kMax32) {
        *error =
            sourcePath + ": the package would pass 4 GiB, which a ZIP without ZIP64 cannot address";
        return false;
    }
    return true;
}

bool ZipWriter::Add(const std::string& sourcePath, ZipEntryInfo info, std::string* error) {
    return AddAll({{sourcePath, std::move(info)}}, 1, error);
}

bool ZipWriter::AddAll(const std::vector<Source>& files, unsigned threads, std::string* error,
                       CoreShare* cores, uint64_t memoryBudget) {
    std::vector<std::string> paths;
    for (const auto& f : files) {
        if (!f.stored) paths.push_back(f.path);
    }
    DeflatePool pool(std::move(paths), threads, memoryBudget, cores);
    size_t deflated = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!MayAdd(files[i].path, files[i].info, error)) return false;
        if (files[i].stored) {
            if (!AddStored(files[i].path, files[i].info, error)) return false;
            continue;
        }
        DeflatedBody body = pool.Take(deflated++);
        if (!body.error.empty()) {
            *error = body.error;
            return false;
        }
        if (body.streamed) {
            CoreShare::Held core(cores);
            if (!AddStreamed(files[i].path, files[i].info, error)) return false;
        } else if (!AddBody(files[i].info, body, error)) {
            return false;
        }
    }
    return true;
}

bool ZipWriter::AddBody(ZipEntryInfo info, const DeflatedBody& body, std::string* error) {
    if (body.size > kMax32 || body.bytes.size() > kMax32) {
        *error = TooLarge(info.name);
        return false;
    }
    info.localHeaderOffset = static_cast<uint32_t>(m_position);
    info.method = body.method;
    info.crc32 = body.crc32;
    info.compressedSize = static_cast<uint32_t>(body.bytes.size());
    info.size = static_cast<uint32_t>(body.size);
    base::ByteWriter header;
    LocalHeader(header, info);
    if (!Put(header.data().data(), header.size(), error) ||
        !Put(body.bytes.data(), body.bytes.size(), error)) {
        return false;
    }
    m_entries.push_back(std::move(info));
    return true;
}

bool ZipWriter::AddStored(const std::string& sourcePath, ZipEntryInfo info, std::string* error) {
    platform::File in;
    if (!OpenSource(in, sourcePath, error)) return false;
    // The CRC-32 and size first, so that the local header is written once.
    uLong crc = crc32(0, nullptr, 0);
    uint64_t size = 0;
    for (;;) {
        const int64_t got = in.Read(m_in.data(), m_in.size());
        if (got < 0) {
            *error = OsError(sourcePath, "cannot read", in.LastErrorCode());
            return false;
        }
        if (got == 0) break;
        crc = crc32(crc, m_in.data(), static_cast<uInt>(got));
        size += static_cast<uint64_t>(got);
    }
    if (size > kMax32) {
        *error = TooLarge(sourcePath);
        return false;
    }
    info.localHeaderOffset = static_cast<uint32_t>(m_position);
    info.method = kMethodStored;
    info.crc32 = static_cast<uint32_t>(crc);
    info.compressedSize = info.size = static_cast<uint32_t>(size);
    base::ByteWriter header;
    LocalHeader(header, info);
    if (!Put(header.data().data(), header.size(), error) ||
        !StoreInstead(in, sourcePath, m_position, size, error)) {
        return false;
    }
    m_entries.push_back(std::move(info));
    return true;
}

bool ZipWriter::AddStreamed(const std::string& sourcePath, ZipEntryInfo info, std::string* error) {
    platform::File in;
    if (!OpenSource(in, sourcePath, error)) return false;
    info.localHeaderOffset = static_cast<uint32_t>(m_position);
    info.crc32 = 0;
    info.compressedSize = 0;
    info.size = 0;
    base::ByteWriter header;
    LocalHeader(header, info);
    if (!Put(header.data().data(), header.size(), error)) return false;

    const uint64_t dataStart = m_position;
    uint64_t size = 0, compressed = 0;
    uint32_t crc = 0;
    if (!Deflate(in, sourcePath, &size, &compressed, &crc, error)) return false;
    info.method = kMethodDeflate;
    if (compressed >= size) {
        // Deflate did not shrink it (random or already packed data): the bytes
        // as they are cost less and read faster.
        if (!StoreInstead(in, sourcePath, dataStart, size, error)) return false;
        compressed = size;
        info.method = kMethodStored;
    }

    info.crc32 = crc;
    info.compressedSize = static_cast<uint32_t>(compressed);
    info.size = static_cast<uint32_t>(size);
    // The local header again, now with method, CRC-32 and sizes (same length).
    base::ByteWriter patch;
    LocalHeader(patch, info);
    platform::File& f = m_out.file();
    if (f.Seek(static_cast<int64_t>(info.localHeaderOffset), platform::SeekOrigin::kBegin) < 0 ||
        !f.Write(patch.data().data(), patch.size()) ||
        f.Seek(static_cast<int64_t>(m_position), platform::SeekOrigin::kBegin) < 0) {
        *error = OsError(m_out.path(), "cannot patch the local header", f.LastErrorCode());
        return false;
    }
    m_entries.push_back(std::move(info));
    return true;
}

bool ZipWriter::Deflate(platform::File& in, const std::string& sourcePath, uint64_t* sizeOut,
                        uint64_t* compressedOut, uint32_t* crcOut, std::string* error) {
    Deflater z;
    if (!z.Init()) {
        *error = sourcePath + ": zlib cannot start a deflate stream";
        return false;
    }
    uLong crc = crc32(0, nullptr, 0);
    uint64_t size = 0;
    uint64_t compressed = 0;
    int flush = Z_NO_FLUSH;
    do {
        int64_t got = in.Read(m_in.data(), m_in.size());
        if (got < 0) {
            *error = OsError(sourcePath, "cannot read", in.LastErrorCode());
            return false;
        }
        size += static_cast<uint64_t>(got);
        if (size > kMax32) {
            *error = TooLarge(sourcePath);
            return false;
        }
        crc = crc32(crc, m_in.data(), static_cast<uInt>(got));
        Progress::Advance(static_cast<uint64_t>(got));
        flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.stream.next_in = m_in.data();
        z.stream.avail_in = static_cast<uInt>(got);
        do {
            z.stream.next_out = m_deflated.data();
            z.stream.avail_out = static_cast<uInt>(m_deflated.size());
            int rc = deflate(&z.stream, flush);
            if (rc == Z_STREAM_ERROR) {
                *error = sourcePath + ": zlib failed while deflating";
                return false;
            }
            size_t out = m_deflated.size() - z.stream.avail_out;
            compressed += out;
            if (!Put(m_deflated.data(), out, error)) return false;
        } while (z.stream.avail_out == 0);
    } while (flush != Z_FINISH);
    if (compressed > kMax32) {
        *error = sourcePath + ": compressed data larger than 4 GiB - 1 bytes";
        return false;
    }
    *sizeOut = size;
    *compressedOut = compressed;
    *crcOut = static_cast<uint32_t>(crc);
    return true;
}

const char* ZipWriter::EncoderName() {
#ifdef KELVRA_HAVE_LIBDEFLATE
    return "libdeflate level 12";
#else
    return "zlib level 9";
#endif
}

bool ZipWriter::StoreInstead(platform::File& in, const std::string& sourcePath, uint64_t dataStart,
                             uint64_t size, std::string* error) {
    platform::File& f = m_out.file();
    if (f.Seek(static_cast<int64_t>(dataStart), platform::SeekOrigin::kBegin) < 0 ||
        !f.Truncate(dataStart) || in.Seek(0, platform::SeekOrigin::kBegin) < 0) {
        *error = OsError(m_out.path(), "cannot go back to store an entry", f.LastErrorCode());
        return false;
    }
    m_position = dataStart;
    uint64_t copied = 0;
    for (;;) {
        int64_t got = in.Read(m_in.data(), m_in.size());
        if (got < 0) {
            *error = OsError(sourcePath, "cannot read", in.LastErrorCode());
            return false;
        }
        if (got == 0) break;
        copied += static_cast<uint64_t>(got);
        if (!Put(m_in.data(), static_cast<size_t>(got), error)) return false;
    }
    if (copied != size) {
        *error = sourcePath + ": changed size while being packed";
        return false;
    }
    return true;
}

bool ZipWriter::Finish(std::string* error) {
    if (m_position > kMax32) {
        *error = m_out.path() +
                 ": the package would pass 4 GiB, which a ZIP without ZIP64 cannot address";
        return false;
    }
    uint32_t directoryOffset = static_cast<uint32_t>(m_position);
    base::ByteWriter w;
    for (const auto& e : m_entries) CentralHeader(w, e);
    if (m_position + w.size() > kMax32) {
        *error = m_out.path() + ": the central directory would pass 4 GiB";
        return false;
    }
    uint32_t directorySize = static_cast<uint32_t>(w.size());
    w.U32(kEndSignature);
    w.U16(0);  // this disk
    w.U16(0);  // disk with the central directory
    w.U16(static_cast<uint16_t>(m_entries.size()));
    w.U16(static_cast<uint16_t>(m_entries.size()));
    w.U32(directorySize);
    w.U32(directoryOffset);
    w.U16(0);  // no archive comment
    if (!Put(w.data().data(), w.size(), error)) return false;
    return m_out.Commit(error);
}

}  // namespace pack
