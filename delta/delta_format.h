// The .kvdelta format: how a package carries a new version of a large file as
// the change from the old version instead of the whole file.
//
//   header (kHeaderSize bytes, little-endian)
//     magic "KVDELTA" 0x1A, format version (u32),
//     source size (u64) and SHA-256 (32 bytes): the file the delta applies to,
//     target size (u64) and SHA-256 (32 bytes): the file it makes,
//     size of the frames that follow (u64)
//   frames, until the target is whole, each
//     record (kFrameRecordSize bytes): source offset (u64), source length
//     (u64), target length (u32), compressed length (u32)
//     a zstd frame of that compressed length that decodes to target length
//     bytes with the source range as its reference (prefix)
//
// A frame makes at most kMaxFrameTarget bytes of the target, so that the
// decoder's memory does not grow with the file: zstd keeps the whole decoded
// frame as its window, and a file of several GB in one frame would need a
// window of that size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "delta/sha256.h"

namespace delta {

inline constexpr uint8_t kMagic[8] = {'K', 'V', 'D', 'E', 'L', 'T', 'A', 0x1A};
inline constexpr uint32_t kFormatVersion = 1;
inline constexpr size_t kHeaderSize = 8 + 4 + (8 + 32) * 2 + 8;
inline constexpr size_t kFrameRecordSize = 8 + 8 + 4 + 4;
inline constexpr uint32_t kMaxFrameTarget = 64u << 20;
// A frame's reference plus its output must fit zstd's largest window (2 GB).
inline constexpr uint64_t kMaxFrameSource = (uint64_t{1} << 31) - kMaxFrameTarget;
// The name a package gives a file's delta entry: the file's own name and
// this suffix. The suffix is the publisher's alone: a file of a build whose
// name ends in it is refused, so that a package entry by such a name is
// always a delta, whichever tool lists or reads it.
inline constexpr char kDeltaSuffix[] = ".kvdelta";

// Whether name (an entry's name, any folders before it) ends in the suffix,
// ASCII case ignored as Windows matches names.
bool IsDeltaName(const std::string& name);
// The name of the file a delta entry makes: name without the suffix.
std::string DeltaTargetName(const std::string& name);

struct FileIdentity {
    uint64_t size = 0;
    Sha256Digest sha256{};
    bool operator==(const FileIdentity&) const = default;
};

struct DeltaHeader {
    FileIdentity source;
    FileIdentity target;
    uint64_t framesSize = 0;
};

struct FrameRecord {
    uint64_t sourceOffset = 0;
    uint64_t sourceLength = 0;
    uint32_t targetLength = 0;
    uint32_t compressedLength = 0;
};

void EncodeHeader(const DeltaHeader& header, std::vector<uint8_t>* out);
// False with a message in *error for a header that is short, not a delta, of
// an unknown version or inconsistent in itself.
bool DecodeHeader(const uint8_t* data, size_t size, DeltaHeader* header, std::string* error);

void EncodeFrameRecord(const FrameRecord& record, std::vector<uint8_t>* out);
// Checks the record against the header and what the frames before it made:
// the source range inside the source, the target length within the frame
// limit and what is left of the target, the compressed bytes within what is
// left of the frames (framesLeft counts from after this record).
bool DecodeFrameRecord(const uint8_t* data, const DeltaHeader& header, uint64_t targetDone,
                       uint64_t framesLeft, FrameRecord* record, std::string* error);

}  // namespace delta
