// A merge's body copies: every body of update.kvf is given its place in
// data.kvf, then copied there with its zero byte.
//
// The writes are what costs: each one dirties pages, updates the file's times
// and, past the end, its length. Reads of update.kvf come from memory (the
// step has just extracted it). So bodies placed side by side in data.kvf, as
// appended ones are, are gathered in the copy buffer in the order of their
// places and go out with one write, each read from wherever update.kvf holds
// it (neighbours there with one read). A body placed on its own (into a free
// range) is written on its own anyway; those go in the order of update.kvf,
// so that neighbours there still come in with one read.
#include <algorithm>

#include "dataarchive/data_archive.h"
#include "dataarchive/free_space.h"

namespace kelvra {

bool CDataArchive::CopyUpdateBodies() {
    m_report.merged = m_pending.size();
    // Every place is chosen first, in pending order (which decides the
    // layout); the order of the copies changes no byte of the result.
    std::vector<BodyCopy> copies;
    copies.reserve(m_pending.size());
    {
        // The free list goes back to the model when the allocator goes.
        FreeSpaceAllocator freeSpace(m_game.FreeRanges());
        for (PendingEntry& pending : m_pending) {
            ArchiveEntry& entry = *pending.entry;
            uint64_t target = 0;
            if (freeSpace.Allocate(entry.length, &target)) {
                ++m_report.intoFreeRanges;
                m_report.bytesIntoFreeRanges += entry.length;
            } else {
                target = m_dataEnd;
                m_dataEnd += uint64_t{entry.length} + 1;
                ++m_report.appended;
                m_report.bytesAppended += entry.length;
            }
            copies.push_back(BodyCopy{entry.offset, target, entry.length});
            // The entry refers to data.kvf from now on; it joins the tree
            // only once every body is copied.
            entry.offset = target;
        }
    }
    size_t done = 0;
    uint64_t notStarted = 0;  // bytes written since the disk was last started on them
    auto copied = [&](const BodyCopy* run, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            notStarted += uint64_t{run[i].length} + 1;
            if (m_bodyProgress) m_bodyProgress(++done, copies.size());
        }
        // The disk starts on the bodies copied so far while the rest are
        // copied and the index is encoded, so that the flush the new index
        // waits for has less left to write. Each start costs a call that
        // looks for the file's dirty pages: bodies placed one by one into
        // free ranges, hundreds a step, are started a buffer's worth at a time.
        if (notStarted >= kCopyBufferSize) {
            m_dataFile.StartWriteBack();
            notStarted = 0;
        }
    };

    std::sort(copies.begin(), copies.end(),
              [](const BodyCopy& a, const BodyCopy& b) { return a.to < b.to; });
    std::vector<BodyCopy> alone;
    for (size_t first = 0; first < copies.size();) {
        const size_t end = BodiesSideBySide(copies, first, &BodyCopy::to);
        if (end == first + 1) {
            alone.push_back(copies[first++]);
            continue;
        }
        if (!GatherBodies(&copies[first], end - first)) return false;
        copied(&copies[first], end - first);
        first = end;
    }
    std::stable_sort(alone.begin(), alone.end(),
                     [](const BodyCopy& a, const BodyCopy& b) { return a.from < b.from; });
    for (size_t first = 0; first < alone.size();) {
        const size_t end = BodiesSideBySide(alone, first, &BodyCopy::from);
        if (!(end > first + 1 ? ScatterBodies(&alone[first], end - first)
                              : CopyBody(alone[first]))) {
            return false;
        }
        copied(&alone[first], end - first);
        first = end;
    }
    if (notStarted > 0) m_dataFile.StartWriteBack();

    // A replaced file so moves to the end of its folder's list.
    TreeEditor game(m_game.Root());
    for (PendingEntry& pending : m_pending) game.Insert(pending.path, std::move(pending.entry));
    // Only now may the replaced ranges be taken, by later merges: after the
    // remainders the placement appended, in the order they were freed.
    for (auto& range : m_freed) m_game.FreeRanges().push_back(std::move(range));
    m_freed.clear();
    return true;
}

// The bodies from first on that lie one after the other where at says (in
// data.kvf: &BodyCopy::to; in update.kvf: &BodyCopy::from), each followed by
// its zero byte or separator, as long as they fit the copy buffer together;
// copies is in that order.
size_t CDataArchive::BodiesSideBySide(const std::vector<BodyCopy>& copies, size_t first,
                                      uint64_t BodyCopy::*at) {
    const uint64_t start = copies[first].*at;
    size_t end = first + 1;
    while (end < copies.size()) {
        const BodyCopy& previous = copies[end - 1];
        const BodyCopy& next = copies[end];
        if (next.*at != previous.*at + previous.length + 1) break;
        if (next.*at + next.length + 1 - start > kCopyBufferSize) break;
        ++end;
    }
    return end;
}

// Gathers count bodies placed one after the other in data.kvf in the copy
// buffer and writes them with one write. Those that follow each other in
// update.kvf as well come in with one read; the separators are not trusted to
// be zero: each is overwritten in the buffer.
bool CDataArchive::GatherBodies(const BodyCopy* run, size_t count) {
    const uint64_t start = run[0].to;
    uint8_t* const buffer = CopyBuffer();
    for (size_t first = 0; first < count;) {
        size_t end = first + 1;
        while (end < count && run[end].from == run[end - 1].NextFrom()) ++end;
        const size_t bytes =
            static_cast<size_t>(run[end - 1].from + run[end - 1].length - run[first].from);
        const int64_t got =
            m_updateDataFile.ReadAt(run[first].from, buffer + (run[first].to - start), bytes);
        if (got != static_cast<int64_t>(bytes)) return ReadFailed(got);
        first = end;
    }
    for (size_t i = 0; i < count; ++i) buffer[run[i].to - start + run[i].length] = 0;
    const size_t span = static_cast<size_t>(run[count - 1].NextTo() - start);
    return m_dataFile.WriteAt(start, buffer, span) || WriteFailed();
}

// Copies count bodies that lie one separator byte apart in update.kvf with
// one read, and writes each with its zero byte where it was placed; bodies
// placed one after the other go out with one write.
bool CDataArchive::ScatterBodies(const BodyCopy* run, size_t count) {
    const uint64_t start = run[0].from;
    const size_t span = static_cast<size_t>(run[count - 1].from + run[count - 1].length - start);
    uint8_t* const buffer = CopyBuffer();
    int64_t got = m_updateDataFile.ReadAt(start, buffer, span);
    if (got != static_cast<int64_t>(span)) return ReadFailed(got);
    for (size_t i = 0; i < count; ++i) buffer[run[i].from - start + run[i].length] = 0;
    for (size_t first = 0; first < count;) {
        size_t end = first + 1;
        while (end < count && run[end].to == run[end - 1].NextTo()) ++end;
        const uint64_t bytes = run[end - 1].NextTo() - run[first].to;
        if (!m_dataFile.WriteAt(run[first].to, buffer + (run[first].from - start),
                                static_cast<size_t>(bytes))) {
            return WriteFailed();
        }
        first = end;
    }
    return true;
}

// Copies one body from update.kvf to its place in data.kvf, followed by its
// zero byte, through the one buffer in chunks.
bool CDataArchive::CopyBody(const BodyCopy& copy) {
    uint64_t from = copy.from;
    uint64_t to = copy.to;
    uint64_t left = copy.length;
    bool zeroWritten = false;
    uint8_t* const buffer = CopyBuffer();
    while (left > 0 || !zeroWritten) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, kCopyBufferSize));
        if (chunk > 0) {
            int64_t got = m_updateDataFile.ReadAt(from, buffer, chunk);
            if (got != static_cast<int64_t>(chunk)) return ReadFailed(got);
            from += chunk;
        }
        size_t put = chunk;
        left -= chunk;
        // The zero byte after the body rides along with the last chunk when it fits.
        if (left == 0 && put < kCopyBufferSize) {
            buffer[put++] = 0;
            zeroWritten = true;
        }
        if (put > 0 && !m_dataFile.WriteAt(to, buffer, put)) return WriteFailed();
        to += put;
    }
    return true;
}

uint8_t* CDataArchive::CopyBuffer() {
    return m_indexMemory->CopyBuffer(kCopyBufferSize);
}

bool CDataArchive::ReadFailed(int64_t got) {
    if (got >= 0) return Detail("short read of " + m_updateDataPath);
    return Detail(platform::IoError(m_updateDataPath, "read", m_updateDataFile.LastErrorCode()));
}

bool CDataArchive::WriteFailed() {
    return Detail(platform::IoError(m_dataPath, "write", m_dataFile.LastErrorCode()));
}

}  // namespace kelvra
