#include "tools/release/pack_deflate.h"

#include <zlib.h>

#ifdef KELVRA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "platform/file.h"
#include "tools/common/pack_output.h"
#include "tools/common/pack_progress.h"

namespace pack {
namespace {

uint32_t Crc32(const std::vector<unsigned char>& data) {
    uLong crc = crc32(0, nullptr, 0);
    size_t done = 0;
    while (done < data.size()) {
        // zlib's length is 32 bits wide.
        const size_t part = std::min<size_t>(data.size() - done, 1u << 30);
        crc = crc32(crc, data.data() + done, static_cast<uInt>(part));
        done += part;
    }
    return static_cast<uint32_t>(crc);
}

// Turns a complete raw deflate stream into one that later blocks may follow:
// the final mark of its last block is cleared, and an empty stored block ends
// it on a byte boundary (what zlib's sync flush writes). The last block's
// start and the stream's end are found by inflating it block by block.
bool EndWithoutFinalMark(std::vector<unsigned char>* stream) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    std::vector<unsigned char> scratch(1 << 16);
    z.next_in = stream->data();
    z.avail_in = static_cast<uInt>(stream->size());
    uint64_t lastHeader = 0;  // bit position of the block being decoded
    uint64_t end = 0;         // just after the last block's end code
    bool ended = false;
    int rc = Z_OK;
    for (;;) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        rc = inflate(&z, Z_BLOCK);
        if (rc != Z_OK) break;
        // Between blocks (before the padding of the last one is skipped):
        // after a block that was not the last, the next one starts here.
        if ((z.data_type & 128) != 0) {
            const uint64_t at =
                (stream->size() - z.avail_in) * 8 - static_cast<uint64_t>(z.data_type & 7);
            if ((z.data_type & 64) != 0) {
                end = at;
                ended = true;
            } else {
                lastHeader = at;
            }
        }
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || z.avail_in != 0 || !ended) return false;
    (*stream)[lastHeader / 8] &= static_cast<unsigned char>(~(1u << (lastHeader % 8)));
    // The empty stored block: three zero header bits, then to the byte boundary.
    const unsigned used = static_cast<unsigned>(end % 8);
    if (used != 0) stream->back() &= static_cast<unsigned char>((1u << used) - 1);
    if (used == 0 || used > 5) stream->push_back(0);
    for (unsigned char b : {0x00, 0x00, 0xFF, 0xFF}) stream->push_back(b);
    return true;
}

}  // namespace

// The package's encoder. Each worker keeps one: its tables are large, and a
// package may hold thousands of small files.
class Encoder {
  public:
#ifdef KELVRA_HAVE_LIBDEFLATE
    Encoder() : m_compressor(libdeflate_alloc_compressor(12)) {}
    ~Encoder() {
        libdeflate_free_compressor(m_compressor);
    }
#else
    Encoder() = default;
#endif
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // The body of data in memory: deflated, or the bytes themselves when
    // deflate does not make them smaller.
    bool Encode(std::vector<unsigned char> data, DeflatedBody* body, std::string* error) {
        body->size = data.size();
        body->crc32 = Crc32(data);
        std::vector<unsigned char> packed;
        error->clear();
        if (Compress(data, &packed, error)) {
            body->method = 8;
            body->bytes = std::move(packed);
            return true;
        }
        if (!error->empty()) return false;
        // Deflate did not shrink it (random or already packed data): the
        // bytes as they are cost less and read faster.
        body->method = 0;
        body->bytes = std::move(data);
        return true;
    }

    // One block of a file deflated in blocks: a stream that the next block
    // continues, or with last, the end of the file's stream.
    bool EncodeBlock(const unsigned char* data, size_t size, bool last,
                     std::vector<unsigned char>* out, std::string* error) {
#ifdef KELVRA_HAVE_LIBDEFLATE
        if (m_compressor == nullptr) {
            *error = "out of memory for the deflate encoder";
            return false;
        }
        out->resize(libdeflate_deflate_compress_bound(m_compressor, size));
        const size_t packed =
            libdeflate_deflate_compress(m_compressor, data, size, out->data(), out->size());
        out->resize(packed);
        if (packed == 0 || (!last && !EndWithoutFinalMark(out))) {
            *error = "the deflate encoder failed on a block";
            return false;
        }
        return true;
#else
        z_stream z{};
        if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            *error = "zlib cannot start a deflate stream";
            return false;
        }
        // Room for the sync flush's empty block besides the bound.
        out->resize(deflateBound(&z, static_cast<uLong>(size)) + 16);
        z.next_in = const_cast<unsigned char*>(data);
        z.avail_in = static_cast<uInt>(size);
        z.next_out = out->data();
        z.avail_out = static_cast<uInt>(out->size());
        const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        const bool done = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
        out->resize(z.total_out);
        deflateEnd(&z);
        if (!done) *error = "zlib failed on a block";
        return done;
#endif
    }

  private:
    // Deflates data into out; false when the result would not be smaller.
    bool Compress(const std::vector<unsigned char>& data, std::vector<unsigned char>* out,
                  std::string* error) {
        // Room for one byte less than the input: anything larger is stored.
        out->resize(data.empty() ? 0 : data.size() - 1);
        if (out->empty()) return false;
#ifdef KELVRA_HAVE_LIBDEFLATE
        if (m_compressor == nullptr) {
            *error = "out of memory for the deflate encoder";
            return false;
        }
        const size_t packed = libdeflate_deflate_compress(m_compressor, data.data(), data.size(),
                                                          out->data(), out->size());
        out->resize(packed);
        return packed != 0;
#else
        z_stream z{};
        if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            *error = "zlib cannot start a deflate stream";
            return false;
        }
        z.next_in = const_cast<unsigned char*>(data.data());
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = out->data();
        z.avail_out = static_cast<uInt>(out->size());
        const bool fits = deflate(&z, Z_FINISH) == Z_STREAM_END;
        out->resize(fits ? z.total_out : 0);
        deflateEnd(&z);
        return fits;
#endif
    }

#ifdef KELVRA_HAVE_LIBDEFLATE
    libdeflate_compressor* m_compressor;
#endif
};

unsigned DefaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

// A file deflated in blocks: its bytes, and each block's stream as it comes.
struct DeflatePool::Split {
    std::vector<unsigned char> data;
    std::vector<std::vector<unsigned char>> packed;
    std::vector<uint32_t> crcs;
    size_t left = 0;  // blocks not yet deflated
    std::string error;
};

CoreShare::Held::Held(CoreShare* share) : m_share(share) {
    if (m_share == nullptr) return;
    std::unique_lock<std::mutex> lock(m_share->m_mutex);
    m_share->m_changed.wait(lock, [this] { return m_share->m_free > 0; });
    --m_share->m_free;
}

CoreShare::Held::~Held() {
    if (m_share == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(m_share->m_mutex);
        ++m_share->m_free;
    }
    m_share->m_changed.notify_one();
}

DeflatePool::DeflatePool(std::vector<std::string> paths, unsigned threads, uint64_t memoryBudget,
                         CoreShare* cores)
    : m_paths(std::move(paths)),
      m_bodies(m_paths.size()),
      m_held(m_paths.size(), 0),
      m_done(m_paths.size(), false),
      m_budget(memoryBudget),
      m_cores(cores),
      m_splits(m_paths.size()) {
    // As many workers as threads even for fewer files: one large file is
    // deflated in blocks by all of them.
    const size_t workers = m_paths.empty() ? 0 : (threads == 0 ? 1 : threads);
    for (size_t i = 0; i < workers; ++i) m_workers.emplace_back([this] { Work(); });
}

DeflatePool::~DeflatePool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (auto& w : m_workers) w.join();
}

void DeflatePool::Work() {
    Encoder encoder;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_stop) return;
        // Blocks first: they belong to the files the writer waits for soonest.
        if (!m_blocks.empty()) {
            const BlockJob job = m_blocks.front();
            m_blocks.pop_front();
            lock.unlock();
            DeflateBlock(job, &encoder);
            lock.lock();
        } else if (m_nextJob < m_paths.size()) {
            const size_t i = m_nextJob++;
            ++m_reading;
            lock.unlock();
            Deflate(i, &encoder);
            lock.lock();
            --m_reading;
            m_changed.notify_all();
        } else if (m_reading > 0) {
            // A file still being read may yet be cut into blocks.
            m_changed.wait(lock);
        } else {
            return;
        }
    }
}

void DeflatePool::Finish(size_t i, DeflatedBody body) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bodies[i] = std::move(body);
        m_done[i] = true;
    }
    m_changed.notify_all();
}

void DeflatePool::Deflate(size_t i, Encoder* encoder) {
    DeflatedBody body;
    const std::string& path = m_paths[i];
    platform::File in;
    int64_t length = -1;
    if (!in.Open(path, platform::kRead)) {
        body.error = OsError(path, "cannot open", in.LastErrorCode());
    } else if ((length = in.Length()) < 0) {
        body.error = OsError(path, "cannot size", in.LastErrorCode());
    } else if (static_cast<uint64_t>(length) > kWholeBufferLimit) {
        body.streamed = true;
    } else {
        const uint64_t held = static_cast<uint64_t>(length);
        {
            // The file the writer waits for always goes ahead, so the budget
            // never stalls the package; the others wait for room.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(
                lock, [&] { return m_stop || i == m_nextTake || m_inFlight + held <= m_budget; });
            if (m_stop) return;
            m_inFlight += held;
            m_held[i] = held;
        }
        // One byte more than expected, to see a file that grew since it was sized.
        std::vector<unsigned char> data(static_cast<size_t>(held) + 1);
        size_t have = 0;
        for (;;) {
            const int64_t got = in.Read(data.data() + have, data.size() - have);
            if (got < 0) {
                body.error = OsError(path, "cannot read", in.LastErrorCode());
                break;
            }
            if (got == 0) break;
            have += static_cast<size_t>(got);
            if (have == data.size()) {
                body.error = path + ": grew while being packed";
                break;
            }
        }
        if (body.error.empty() && have > kSplitAbove) {
            data.resize(have);
            auto split = std::make_unique<Split>();
            const size_t blocks = static_cast<size_t>((have + kBlockBytes - 1) / kBlockBytes);
            split->data = std::move(data);
            split->packed.resize(blocks);
            split->crcs.resize(blocks);
            split->left = blocks;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_splits[i] = std::move(split);
                for (size_t b = 1; b < blocks; ++b) m_blocks.push_back({i, b});
            }
            m_changed.notify_all();
            DeflateBlock({i, 0}, encoder);
            return;
        }
        if (body.error.empty()) {
            data.resize(have);
            std::string error;
            CoreShare::Held core(m_cores);
            if (!encoder->Encode(std::move(data), &body, &error)) body.error = path + ": " + error;
        }
    }
    Finish(i, std::move(body));
}

void DeflatePool::DeflateBlock(BlockJob job, Encoder* encoder) {
    Split* split;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        split = m_splits[job.file].get();
    }
    const size_t begin = static_cast<size_t>(job.block * kBlockBytes);
    const size_t size = std::min<size_t>(split->data.size() - begin, kBlockBytes);
    const bool last = job.block + 1 == split->packed.size();
    std::vector<unsigned char> packed;
    std::string error;
    bool ok;
    uint32_t crc;
    {
        CoreShare::Held core(m_cores);
        ok = encoder->EncodeBlock(split->data.data() + begin, size, last, &packed, &error);
        crc = static_cast<uint32_t>(
            crc32(crc32(0, nullptr, 0), split->data.data() + begin, static_cast<uInt>(size)));
    }
    bool joined = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        split->packed[job.block] = std::move(packed);
        split->crcs[job.block] = crc;
        if (!ok && split->error.empty()) split->error = m_paths[job.file] + ": " + error;
        joined = --split->left == 0;
    }
    // The worker that deflated the last block to finish joins them.
    if (joined) Finish(job.file, Join(*split));
}

DeflatedBody DeflatePool::Join(Split& split) {
    DeflatedBody body;
    body.error = split.error;
    body.size = split.data.size();
    uLong crc = split.crcs[0];
    size_t packed = split.packed[0].size();
    for (size_t b = 1; b < split.packed.size(); ++b) {
        const size_t size = std::min<size_t>(split.data.size() - b * kBlockBytes, kBlockBytes);
        crc = crc32_combine(crc, split.crcs[b], static_cast<z_off_t>(size));
        packed += split.packed[b].size();
    }
    body.crc32 = static_cast<uint32_t>(crc);
    if (packed < split.data.size()) {
        body.method = 8;
        body.bytes.reserve(packed);
        for (const auto& p : split.packed) body.bytes.insert(body.bytes.end(), p.begin(), p.end());
    } else {
        // Deflate did not shrink it: the bytes as they are.
        body.method = 0;
        body.bytes = std::move(split.data);
    }
    split.data = std::vector<unsigned char>();
    split.packed.clear();
    return body;
}

DeflatedBody DeflatePool::Take(size_t i) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_nextTake = i;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_done[i]; });
    DeflatedBody body = std::move(m_bodies[i]);
    m_inFlight -= m_held[i];
    m_held[i] = 0;
    m_nextTake = i + 1;
    lock.unlock();
    m_changed.notify_all();
    // Progress moves as the package grows, in its order, on the writer's
    // thread like every other report of the package: the same lines whatever
    // order the workers finish in.
    if (!body.streamed) Progress::Advance(body.size);
    return body;
}

}  // namespace pack
