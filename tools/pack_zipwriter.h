// Writes an updater package: a single-volume ZIP whose entries are all
// deflated, with sizes and CRC-32 in both headers (no data descriptor), no extra
// fields, no comments. Files are streamed through one buffer pair: the local
// header is written with zero sizes, the body deflated chunk by chunk, then the
// header is patched, so a file of any size (below 4 GiB) costs no more memory
// than a small one.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tools/pack_output.h"

namespace pack {

struct ZipEntryInfo {
    std::string name;  // the stored name bytes (code page)
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t externalAttributes = 0;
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
    // Deflates the file at sourcePath into a new entry; info supplies name,
    // time, date and attributes, the rest is filled in.
    bool Add(const std::string& sourcePath, ZipEntryInfo info, std::string* error);
    // Central directory and end record, then the file is renamed into place.
    bool Finish(std::string* error);

    const std::vector<ZipEntryInfo>& entries() const { return m_entries; }
    uint64_t size() const { return m_position; }

  private:
    bool Put(const void* data, size_t size, std::string* error);

    OutputFile m_out;
    std::vector<ZipEntryInfo> m_entries;
    uint64_t m_position = 0;
    std::vector<unsigned char> m_in;
    std::vector<unsigned char> m_deflated;
};

// MS-DOS date and time fields of t in local time; times before 1980 become
// 1980-01-01 00:00, the earliest the fields can hold.
void ToDosDateTime(std::time_t t, uint16_t* dosTime, uint16_t* dosDate);

}  // namespace pack
