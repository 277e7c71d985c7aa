#include "tools/pack_deflate.h"

#include <zlib.h>

#ifdef KELVRA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "platform/file.h"
#include "tools/pack_output.h"
#include "tools/pack_progress.h"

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

DeflatePool::DeflatePool(std::vector<std::string> paths, unsigned threads, uint64_t memoryBudget)
    : m_paths(std::move(paths)),
      m_bodies(m_paths.size()),
      m_held(m_paths.size(), 0),
      m_done(m_paths.size(), false),
      m_budget(memoryBudget) {
    const size_t workers = std::min<size_t>(threads == 0 ? 1 : threads, m_paths.size());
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
    for (;;) {
        size_t i;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop || m_nextJob == m_paths.size()) return;
            i = m_nextJob++;
        }
        Deflate(i, &encoder);
    }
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
        if (body.error.empty()) {
            data.resize(have);
            std::string error;
            if (!encoder->Encode(std::move(data), &body, &error)) body.error = path + ": " + error;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bodies[i] = std::move(body);
        m_done[i] = true;
    }
    m_changed.notify_all();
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
