// Which bytes of a data file the records of an index stand for, and whether
// two of them meet. Both the merge (before it lets a free range take a body)
// and `kelvra-pack verify` judge an index by these definitions, so what the
// tool calls sound is exactly what the merge trusts.
//
// A record of length L at offset O stands for the L + 1 bytes [O, O + L + 1):
// its body (or free bytes) and the zero byte after them. An entry of length 0
// still stands for its one zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "dataarchive/archive_tree.h"

namespace kelvra {

struct ByteRange {
    uint64_t begin = 0;
    uint64_t end = 0;  // one past the last byte; saturated at UINT64_MAX
};

ByteRange RangeOf(const ArchiveEntry& record);
// True when every byte the record stands for lies inside a data file of
// dataSize bytes (checked without overflow for a hostile offset).
bool InsideData(const ArchiveEntry& record, uint64_t dataSize);
// The first file entry of the tree (subfolders included, depth first) that
// is not InsideData, or null.
const ArchiveEntry* FirstEntryOutside(const ArchiveFolder& folder, uint64_t dataSize);
inline bool Meet(ByteRange a, ByteRange b) {
    return a.begin < b.end && b.begin < a.end;
}

// The union of many ranges, gathered first and asked many times after Seal.
class CoveredBytes {
  public:
    void Add(ByteRange range) { m_ranges.push_back(range); }
    // The file entries of the tree (subfolders included) that meet near (sealed): all that
    // Meets can need when it is only asked about ranges inside near, and a
    // clean tree gives none, so nothing of it is gathered or sorted.
    void AddTreeMeeting(const ArchiveFolder& folder, const CoveredBytes& near);
    void Seal();
    bool Meets(ByteRange range) const;
    uint64_t Bytes() const;  // how many bytes the union covers (after Seal)

  private:
    std::vector<ByteRange> m_ranges;  // after Seal: sorted, disjoint, not touching
    // After Seal, for each slice of 2^m_shift bytes from 0 on, the first range
    // that ends after the slice begins, then the count of ranges: a merge asks
    // about every entry of the game, and a search of the whole list per entry
    // cost more than the rest of the check. Past the last slice the last one
    // answers.
    std::vector<uint32_t> m_firstEndingAfter;
    unsigned m_shift = 0;
};

// Ranges taken one at a time, each after checking it meets none taken before.
class ClaimedBytes {
  public:
    bool Meets(ByteRange range) const;
    void Claim(ByteRange range) { m_ranges[range.begin] = range.end; }

  private:
    std::map<uint64_t, uint64_t> m_ranges;  // begin -> end, disjoint
};

// Pairs (i, j) of ranges that meet, each range i against the earlier range j
// (in order of begin) that reaches furthest: every range that meets another
// appears in some pair, without comparing all pairs.
std::vector<std::pair<size_t, size_t>> FindMeetingRanges(const std::vector<ByteRange>& ranges);

}  // namespace kelvra
