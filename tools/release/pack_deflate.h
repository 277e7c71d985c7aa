// Deflates the files of one package on several threads at once. The strong
// encoder costs about as much time per byte as zip -9 on one core, so the
// package's files are spread over the machine's cores, and a large file is cut
// into blocks of a fixed size that are deflated side by side, as parallel gzip
// tools do: each block is a deflate stream of its own bytes only, ended
// without its final mark and on a byte boundary, so the blocks join into one
// stream. Files and blocks are cut the same way whatever the number of
// threads, so the package is byte for byte the same. The writer takes the
// bodies in the package's order; workers run ahead of it only as far as a
// memory budget lets them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pack {

class Encoder;

// Files up to this size are deflated in memory (input and output at once);
// larger ones are streamed by the writer itself.
constexpr uint64_t kWholeBufferLimit = 512ull << 20;

// One file's body as it goes into the package.
struct DeflatedBody {
    bool streamed = false;  // too large for memory: the writer streams the file
    uint16_t method = 8;    // 8 deflated, 0 stored (deflate did not shrink it)
    uint32_t crc32 = 0;
    uint64_t size = 0;                 // the file's bytes
    std::vector<unsigned char> bytes;  // what the entry holds: deflated or the file itself
    std::string error;                 // the file could not be read or deflated
};

// A file larger than this is deflated in blocks of kBlockBytes, the last one
// shorter. Smaller blocks spread a file over more cores, here and in the
// updater, which inflates such blocks side by side (zip/entry_inflater.h);
// each starts without the previous block's bytes to refer to, which costs
// size: a 32 KB window's worth, about 0.1 % of a block of 1 MB.
constexpr uint64_t kBlockBytes = 1u << 20;
constexpr uint64_t kSplitAbove = 2 * kBlockBytes;

// The input bytes a pool holds read ahead of the writer.
constexpr uint64_t kDefaultMemoryBudget = 512ull << 20;

// Worker threads to use when none is asked for: one per core.
unsigned DefaultThreads();

// The cores that work made at the same time shares: a release makes several
// packages at once (and their deltas), each with its own pool, and at most
// `cores` of their encoders run at a time, so --threads still says how many
// cores the release keeps busy. Held only around work that waits for nothing
// else (an encoder's run), so that a holder never waits for another.
class CoreShare {
  public:
    explicit CoreShare(unsigned cores) : m_free(cores == 0 ? 1 : cores) {}
    CoreShare(const CoreShare&) = delete;
    CoreShare& operator=(const CoreShare&) = delete;

    // One core while it lives; none taken when share is null.
    class Held {
      public:
        explicit Held(CoreShare* share);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

      private:
        CoreShare* m_share;
    };

  private:
    unsigned m_free;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

class DeflatePool {
  public:
    // Starts up to `threads` workers over the files at `paths`; with cores,
    // they deflate only while they hold one of its cores.
    DeflatePool(std::vector<std::string> paths, unsigned threads,
                uint64_t memoryBudget = kDefaultMemoryBudget, CoreShare* cores = nullptr);
    ~DeflatePool();
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    // The body of file i, waiting for it; called for 0, 1, 2, ... in turn.
    DeflatedBody Take(size_t i);

  private:
    struct Split;
    struct BlockJob {
        size_t file;
        size_t block;
    };

    void Work();
    void Deflate(size_t i, Encoder* encoder);
    void DeflateBlock(BlockJob job, Encoder* encoder);
    // The body of a file whose blocks are all deflated.
    DeflatedBody Join(Split& split);
    void Finish(size_t i, DeflatedBody body);

    std::vector<std::string> m_paths;
    std::vector<DeflatedBody> m_bodies;
    std::vector<uint64_t> m_held;  // bytes of file i counted against the budget
    std::vector<bool> m_done;
    const uint64_t m_budget;
    CoreShare* const m_cores;
    uint64_t m_inFlight = 0;  // input bytes read and not yet taken by the writer
    size_t m_nextJob = 0;
    size_t m_reading = 0;  // files being read, which may yet add blocks
    std::deque<BlockJob> m_blocks;
    std::vector<std::unique_ptr<Split>> m_splits;
    size_t m_nextTake = 0;
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_workers;
};

}  // namespace pack
