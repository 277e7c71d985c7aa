// Writes an updater package: a single-volume ZIP whose entries are deflated,
// or stored when deflate would not make them smaller, with sizes and CRC-32 in both headers (no
// data descriptor), no extra fields, no comments. Bodies are deflated in memory on several
// threads (tools/pack_deflate.h); a file too large for that is streamed through one buffer pair:
// the local header is written with zero sizes, the body deflated chunk by chunk, then the header
// is patched, so a file of any size (below 4 GiB) costs no more memory than a small one.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tools/common/pack_output.h"
#include "tools/release/pack_deflate.h"

namespace pack {

struct ZipEntryInfo {
    std::string name;  // the stored name bytes (code page)
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t externalAttributes = 0;
    uint16_t method = 8;  // filled in: 8 deflated, 0 stored
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    uint32_t localHeaderOffset = 0;
};

class ZipWriter {
  public:
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool Open(const std::string& path, std::string* error);
    // Deflates the file at sourcePath into a new entry, or stores it when that
    // is not larger; info supplies name, time, date and attributes, the rest is
    // filled in.
    bool Add(const std::string& sourcePath, ZipEntryInfo info, std::string* error);

    struct Source {
        std::string path;
        ZipEntryInfo info;
        // Stored as it is, never deflated: bytes that are compressed already
        // and that readers take as they stand (a .kvdelta).
        bool stored = false;
    };
    // Adds the files as Add does (or stored, when the source says so), in the
    // order given, deflating up to `threads` of them at once; the package is
    // the same whatever the count. With cores, the deflating (the pool's and
    // a streamed file's) runs only on cores taken from it, and the pool reads
    // ahead at most memoryBudget bytes.
    bool AddAll(const std::vector<Source>& files, unsigned threads, std::string* error,
                CoreShare* cores = nullptr, uint64_t memoryBudget = kDefaultMemoryBudget);
    // Which encoder deflates: "libdeflate level 12" or "zlib level 9".
    static const char* EncoderName();
    // Central directory and end record, then the file is renamed into place.
    bool Finish(std::string* error);

    const std::vector<ZipEntryInfo>& entries() const { return m_entries; }
    uint64_t size() const { return m_position; }

  private:
    bool Put(const void* data, size_t size, std::string* error);
    // The checks every new entry passes before anything of it is written.
    bool MayAdd(const std::string& sourcePath, const ZipEntryInfo& info, std::string* error) const;
    // An entry whose body was made in memory.
    bool AddBody(ZipEntryInfo info, const DeflatedBody& body, std::string* error);
    // An entry of a file's bytes as they are, streamed.
    bool AddStored(const std::string& sourcePath, ZipEntryInfo info, std::string* error);
    // An entry streamed from a file too large to hold in memory.
    bool AddStreamed(const std::string& sourcePath, ZipEntryInfo info, std::string* error);
    bool Deflate(platform::File& in, const std::string& sourcePath, uint64_t* size,
                 uint64_t* compressed, uint32_t* crc, std::string* error);
    bool StoreInstead(platform::File& in, const std::string& sourcePath, uint64_t dataStart,
                      uint64_t size, std::string* error);

    OutputFile m_out;
    std::vector<ZipEntryInfo> m_entries;
    uint64_t m_position = 0;
    std::vector<unsigned char> m_in;
    std::vector<unsigned char> m_deflated;
};

// MS-DOS date and time fields of t in UTC, so the same files make the same
// package in every time zone; times before 1980 become 1980-01-01 00:00, the
// earliest the fields can hold, and after 2107 the latest.
void ToDosDateTime(std::time_t t, uint16_t* dosTime, uint16_t* dosDate);

// The header fields of an entry for a file: stored name (code-page bytes),
// time (StoredTime of mtime), and the attributes (mode 0777 for programs - an execute bit or a
// Windows program extension on the disk name - and 0666 for the rest, with the
// archive attribute).
ZipEntryInfo EntryFor(const std::string& storedName, const std::string& diskName, int64_t mtime,
                      bool executable);

}  // namespace pack
