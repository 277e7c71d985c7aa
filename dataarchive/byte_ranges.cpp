#include "dataarchive/byte_ranges.h"

#include <algorithm>
#include <numeric>

namespace kelvra {

ByteRange RangeOf(const ArchiveEntry& record) {
    const uint64_t span = uint64_t{record.length} + 1;
    const uint64_t end = record.offset > UINT64_MAX - span ? UINT64_MAX : record.offset + span;
    return ByteRange{record.offset, end};
}

bool InsideData(const ArchiveEntry& record, uint64_t dataSize) {
    return record.offset <= dataSize && dataSize - record.offset >= uint64_t{record.length} + 1;
}

const ArchiveEntry* FirstEntryOutside(const ArchiveFolder& folder, uint64_t dataSize) {
    for (const auto& file : folder.files) {
        if (!InsideData(*file, dataSize)) return file.get();
    }
    for (const auto& sub : folder.subfolders) {
        if (const ArchiveEntry* outside = FirstEntryOutside(*sub, dataSize)) return outside;
    }
    return nullptr;
}

namespace {

void AddFilesMeeting(const ArchiveFolder& folder, const CoveredBytes& near,
                     std::vector<ByteRange>* ranges) {
    for (const auto& file : folder.files) {
        const ByteRange range = RangeOf(*file);
        if (near.Meets(range)) ranges->push_back(range);
    }
    for (const auto& sub : folder.subfolders) AddFilesMeeting(*sub, near, ranges);
}

}  // namespace

void CoveredBytes::AddTreeMeeting(const ArchiveFolder& folder, const CoveredBytes& near) {
    AddFilesMeeting(folder, near, &m_ranges);
}

void CoveredBytes::Seal() {
    std::sort(m_ranges.begin(), m_ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    size_t kept = 0;
    for (const ByteRange& r : m_ranges) {
        if (kept > 0 && r.begin <= m_ranges[kept - 1].end) {
            m_ranges[kept - 1].end = std::max(m_ranges[kept - 1].end, r.end);
        } else {
            m_ranges[kept++] = r;
        }
    }
    m_ranges.resize(kept);

    // About a slice a range over the bytes up to the last one's start, and
    // after the last slice the count of ranges. More ranges than 32 bits
    // count go without (no index holds that many).
    m_firstEndingAfter.clear();
    m_shift = 0;
    if (m_ranges.empty() || kept >= UINT32_MAX) return;
    const uint64_t last = m_ranges.back().begin;
    while ((last >> m_shift) > uint64_t{kept}) ++m_shift;
    const size_t slices = static_cast<size_t>(last >> m_shift) + 1;
    m_firstEndingAfter.resize(slices + 1);
    size_t i = 0;
    for (size_t slice = 0; slice < slices; ++slice) {
        const uint64_t at = uint64_t{slice} << m_shift;
        while (i < kept && m_ranges[i].end <= at) ++i;
        m_firstEndingAfter[slice] = static_cast<uint32_t>(i);
    }
    m_firstEndingAfter[slices] = static_cast<uint32_t>(kept);
}

bool CoveredBytes::Meets(ByteRange range) const {
    // The first covered range that ends after range begins is the only
    // candidate. It lies between the first ending after range's slice begins
    // and the first ending after the next slice begins, inclusive.
    auto from = m_ranges.begin();
    auto to = m_ranges.end();
    if (!m_firstEndingAfter.empty()) {
        const size_t slice = static_cast<size_t>(
            std::min<uint64_t>(range.begin >> m_shift, m_firstEndingAfter.size() - 2));
        from += m_firstEndingAfter[slice];
        to = m_ranges.begin() + static_cast<ptrdiff_t>(std::min(
                                    size_t{m_firstEndingAfter[slice + 1]} + 1, m_ranges.size()));
    }
    auto it = std::upper_bound(from, to, range.begin,
                               [](uint64_t at, const ByteRange& r) { return at < r.end; });
    return it != m_ranges.end() && Meet(*it, range);
}

uint64_t CoveredBytes::Bytes() const {
    uint64_t total = 0;
    for (const ByteRange& r : m_ranges) total += r.end - r.begin;
    return total;
}

bool ClaimedBytes::Meets(ByteRange range) const {
    auto it = m_ranges.lower_bound(range.end);  // the first that begins at or after the end
    if (it == m_ranges.begin()) return false;
    --it;  // begins before range ends; the claims are disjoint, so only it can reach in
    return it->second > range.begin;
}

std::vector<std::pair<size_t, size_t>> FindMeetingRanges(const std::vector<ByteRange>& ranges) {
    std::vector<size_t> order(ranges.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ranges[a].begin < ranges[b].begin; });
    std::vector<std::pair<size_t, size_t>> meetings;
    bool any = false;
    size_t furthest = 0;
    for (size_t i : order) {
        if (any && ranges[i].begin < ranges[furthest].end) meetings.emplace_back(i, furthest);
        if (!any || ranges[i].end > ranges[furthest].end) furthest = i;
        any = true;
    }
    return meetings;
}

}  // namespace kelvra
