// Small ZIP archives made in memory for the update tests: stored or deflated
// entries with sizes and CRC-32 in the headers, as the packages have them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testzip {

struct Entry {
    std::string name;  // as stored ('\' or '/' between folders)
    std::string data;
    bool deflate = true;
    uint32_t externalAttributes = 0x81B60020;  // rw-rw-rw- regular file, archive bit
};

std::vector<uint8_t> MakeZip(const std::vector<Entry>& entries);

// Where things are in an archive MakeZip made, for tests that damage it.
struct Layout {
    size_t firstDataOffset = 0;  // the first entry's data
    size_t centralDirectory = 0;
    size_t endRecord = 0;
};
Layout Locate(const std::vector<uint8_t>& zip);

}  // namespace testzip
