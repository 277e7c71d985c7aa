// A tiny ZIP writer for the reader's tests: local headers, data (stored or raw
// deflate, optionally with the traditional encryption), data descriptors with or
// without signature, central directory and end record, with every field open to
// being set wrong on purpose. One builder for every layer's tests: the ZIP
// reader's, the update run's packages and the fuzz seeds' checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

// The tests describe entries with designated initializers that name only the
// fields that matter; the others keep their defaults on purpose. GCC 12 warns
// about every field left out, which is noise here.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ziptest {

using testsupport::Bytes;

struct TestEntry {
    std::string name;
    std::string data;
    uint16_t method = 8;
    bool descriptor = false;          // flag bit 3 and a data descriptor after the data
    bool descriptorSignature = true;  // the optional 50 4B 07 08 in front of it
    uint32_t externalAttr = 0x81B60020;
    uint16_t dosTime = 0x6000;  // 12:00:00
    uint16_t dosDate = 0x5A21;  // 2025-01-01
    std::string password;       // set: traditional encryption
    std::string centralExtra;
    std::string localExtra;
    std::string comment;
    // Wrong on purpose when set.
    std::optional<uint32_t> crc;
    std::optional<uint32_t> compressedSize;
    std::optional<uint32_t> uncompressedSize;
    std::optional<std::string> localName;
    std::optional<uint16_t> localMethod;
    std::optional<uint16_t> localFlags;
    std::optional<uint32_t> descriptorCrc;
    std::optional<uint32_t> localUncompressedSize;
    std::optional<std::string> storedData;  // the bytes stored, instead of data deflated
};

struct ZipLayout {
    std::vector<size_t> localOffsets;  // from the start of the archive
    std::vector<size_t> dataOffsets;   // each entry's stored bytes
    std::vector<size_t> centralOffsets;
    size_t directoryOffset = 0;
    size_t directorySize = 0;
    size_t endRecordOffset = 0;
};

struct ZipOptions {
    std::string comment;
    std::optional<uint16_t> entryCount;  // total entries in the end record
    std::optional<uint16_t> thisDisk;
    std::optional<uint16_t> directoryDisk;
};

Bytes BuildZip(const std::vector<TestEntry>& entries, const ZipOptions& options = {},
               ZipLayout* layout = nullptr);

// Raw deflate data; unfinished: ends with a full flush, so more blocks may follow.
std::string RawDeflate(const std::string& data, bool finish = true);
// Deterministic bytes that deflate only a little.
std::string NoiseData(size_t size, uint32_t seed);
uint32_t Crc32(const std::string& data);

void PutU16(Bytes& b, size_t at, uint16_t v);
void PutU32(Bytes& b, size_t at, uint32_t v);

}  // namespace ziptest
