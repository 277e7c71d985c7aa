#include "zip/block_inflater.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#ifdef KELVRA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "zip/block_workers.h"
#include "zip/entry_inflater.h"

namespace kelvra {
namespace {

// The empty stored block a flush ends a block with (after its three header
// bits, padded to the byte): LEN 0, NLEN 0xFFFF.
constexpr uint8_t kFlushMark[] = {0x00, 0x00, 0xFF, 0xFF};
// What ends a block decoded alone: an empty stored block with the final mark.
constexpr uint8_t kEndMark[] = {0x01, 0x00, 0x00, 0xFF, 0xFF};

// The end mark written where a block ends, over the first bytes of the next,
// which are put back when it goes.
class EndMarkBehind {
  public:
    explicit EndMarkBehind(uint8_t* at) : m_at(at) {
        std::memcpy(m_kept, at, sizeof m_kept);
        std::memcpy(at, kEndMark, sizeof kEndMark);
    }
    ~EndMarkBehind() { std::memcpy(m_at, m_kept, sizeof m_kept); }
    EndMarkBehind(const EndMarkBehind&) = delete;
    EndMarkBehind& operator=(const EndMarkBehind&) = delete;

  private:
    uint8_t* m_at;
    uint8_t m_kept[sizeof kEndMark];
};

}  // namespace

std::vector<uint32_t> CBlockInflater::BlockEnds(const uint8_t* in, uint32_t size) {
    std::vector<uint32_t> ends;
    // j: where the mark's first 0xFF may be (two zero bytes before it).
    size_t j = sizeof kFlushMark - 2;
    while (j + 1 < size) {
        const void* found = std::memchr(in + j, 0xFF, size - 1 - j);
        if (found == nullptr) break;
        j = static_cast<size_t>(static_cast<const uint8_t*>(found) - in);
        if (in[j + 1] == 0xFF && in[j - 1] == 0x00 && in[j - 2] == 0x00) {
            const size_t end = j + 2;
            if (end < size) ends.push_back(static_cast<uint32_t>(end));
            j = end + 2;
        } else {
            ++j;
        }
    }
    return ends;
}

CBlockInflater::~CBlockInflater() {
#ifdef KELVRA_HAVE_LIBDEFLATE
    for (void* d : m_decompressors) {
        if (d) libdeflate_free_decompressor(static_cast<libdeflate_decompressor*>(d));
    }
#endif
}

bool CBlockInflater::DecodeBlock(size_t worker, const uint8_t* in, uint32_t length, bool last,
                                 uint8_t* out, uint32_t expect, bool exact, uint32_t* made) {
#ifdef KELVRA_HAVE_LIBDEFLATE
    // A block that the stream goes on after has its end mark behind it.
    const size_t size = last ? length : size_t{length} + sizeof kEndMark;
    size_t used = 0, produced = 0;
    const libdeflate_result result = libdeflate_deflate_decompress_ex(
        static_cast<libdeflate_decompressor*>(m_decompressors[worker]), in, size, out, expect,
        &used, &produced);
    *made = static_cast<uint32_t>(produced);
    return result == LIBDEFLATE_SUCCESS && used == size && (!exact || produced == expect);
#else
    (void)worker, (void)in, (void)length, (void)last, (void)out, (void)expect, (void)exact;
    *made = 0;
    return false;
#endif
}

void CBlockInflater::Prepare(size_t workers) {
#ifdef KELVRA_HAVE_LIBDEFLATE
    if (m_decompressors.size() < workers + 1) m_decompressors.resize(workers + 1, nullptr);
    for (void*& d : m_decompressors) {
        if (!d) d = libdeflate_alloc_decompressor();
        if (!d) throw std::bad_alloc();
    }
#else
    (void)workers;
#endif
}

bool CBlockInflater::FirstBlock(uint8_t* in, uint32_t length, uint8_t* out, uint32_t most,
                                uint32_t* size) {
    Prepare(0);
    EndMarkBehind mark(in + length);
    return DecodeBlock(0, in, length, false, out, most, false, size) && *size > 0;
}

bool CBlockInflater::DecodeRun(uint8_t* in, const std::vector<uint32_t>& bounds, bool endsStream,
                               uint32_t blockSize, uint32_t lastSize, uint8_t* out) {
    if (bounds.size() < 2) return true;
    const size_t blocks = bounds.size() - 1;
    // A mark behind a block covers the start of the next one only.
    for (size_t k = 0; k < blocks; ++k) {
        if (bounds[k + 1] - bounds[k] < sizeof kEndMark) return false;
    }
    BlockWorkers& workers = BlockWorkers::Shared();
    Prepare(workers.Workers());
    std::atomic<bool> failed{false};
    // Every other block at a time: the marks behind them lie in the blocks
    // between, which wait for the second turn.
    for (size_t turn = 0; turn < 2 && !failed.load(); ++turn) {
        std::vector<size_t> picked;
        for (size_t k = turn; k < blocks; k += 2) picked.push_back(k);
        std::vector<std::unique_ptr<EndMarkBehind>> marks;
        for (size_t k : picked) {
            if (!(endsStream && k + 1 == blocks))
                marks.push_back(std::make_unique<EndMarkBehind>(in + bounds[k + 1]));
        }
        workers.Run(picked.size(), [&](size_t i, size_t worker) {
            const size_t k = picked[i];
            const bool last = endsStream && k + 1 == blocks;
            uint32_t made = 0;
            if (!DecodeBlock(worker, in + bounds[k], bounds[k + 1] - bounds[k], last,
                             out + uint64_t{k} * blockSize, last ? lastSize : blockSize, true,
                             &made))
                failed.store(true, std::memory_order_relaxed);
        });
    }
    return !failed.load();
}

bool CBlockInflater::Decode(uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    if (!CWholeEntryInflater::Available() || outSize < kWorthIt) return false;
    const std::vector<uint32_t> ends = BlockEnds(in, inSize);
    if (ends.empty()) return false;
    // The first block tells the size of every block but the last.
    uint32_t blockSize = 0;
    if (!FirstBlock(in, ends[0], out, outSize, &blockSize)) return false;
    const uint64_t full = uint64_t{blockSize} * ends.size();
    if (full >= outSize || outSize - full > blockSize) return false;
    std::vector<uint32_t> bounds(ends);
    bounds.push_back(inSize);
    return DecodeRun(in, bounds, true, blockSize, static_cast<uint32_t>(outSize - full),
                     out + blockSize);
}

}  // namespace kelvra
