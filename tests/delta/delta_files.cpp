/*
 * Builds repeatable inputs for the delta tests and runs them through the library. Contents and
 * edits come from one small seeded generator, so equal arguments give equal bytes on every run.
 * Source and target go to disk because the library works on mapped files, while the delta stays in
 * memory and is applied through callbacks that record what is written and reported. A setup that
 * fails throws, whereas the outcome of applying is returned for the test to judge.
 */
#include "tests/delta/delta_files.h"

#include <algorithm>
#include <stdexcept>

#include "platform/mapped_file.h"
#include "tests/support/scratch_folder.h"

namespace deltatest {

namespace {

// A linear congruential generator on 64 bits. Unsigned arithmetic wraps by definition, so a seed
// gives the same sequence on every platform.
class Random {
  public:
    // The product wraps at 32 bits. The multiplier is odd, so different seeds still give different
    // states; seed 0 gives state 1.
    explicit Random(uint32_t seed) : m_state(seed * 2654435761u + 1) {}
    uint32_t Next() {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        // Uses the upper 31 bits, since the low bits of such a generator repeat after short
        // periods and callers take small remainders.
        return static_cast<uint32_t>(m_state >> 33);
    }

  private:
    uint64_t m_state;
};

}  // namespace

Bytes GameLikeBytes(size_t size, uint32_t seed) {
    static const char* kWords[] = {"sword ",   "shield ", "potion ", "<item id=", "/>\n",
                                   "village ", "dragon ", "quest_",  "0.25 ",     "texture "};
    Random rng(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        switch (rng.Next() % 3) {
            case 0:  // words
                for (int i = 0; i < 20; ++i) {
                    const char* w = kWords[rng.Next() % 10];
                    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
                }
                break;
            case 1:  // a table of small numbers
                for (int i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>(rng.Next() % 8));
                break;
            default:  // noise, as in compressed textures
                for (int i = 0; i < 48; ++i) out.push_back(static_cast<uint8_t>(rng.Next()));
                break;
        }
    }
    // The last chunk usually runs over the size and is cut: for size 1, at least 48 bytes are made
    // and one is kept.
    out.resize(size);
    return out;
}

Bytes Overwritten(Bytes data, const std::vector<size_t>& offsets, size_t count, uint32_t seed) {
    Random rng(seed);
    for (size_t at : offsets) {
        // With 300000 bytes, offset 299000 and count 2000, just 1000 bytes are written. An offset
        // past the end writes nothing.
        for (size_t i = at; i < std::min(data.size(), at + count); ++i) {
            data[i] = static_cast<uint8_t>(rng.Next());
        }
    }
    return data;
}

Bytes Inserted(const Bytes& data, size_t offset, size_t count, uint32_t seed) {
    Random rng(seed);
    // The offset must not exceed data.size(); it is not capped as in Overwritten.
    Bytes out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(offset));
    for (size_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(rng.Next()));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(offset), data.end());
    return out;
}

delta::MakeOptions QuickOptions(uint32_t frameTarget) {
    delta::MakeOptions options;
    options.level = 1;
    options.frameTarget = frameTarget;
    return options;
}

Bytes MakeDeltaOf(const std::string& folder, const Bytes& source, const Bytes& target,
                  const delta::MakeOptions& options) {
    const std::string sourcePath = folder + "/made-from.bin";
    const std::string targetPath = folder + "/made-to.bin";
    testsupport::WriteFile(sourcePath, source);
    testsupport::WriteFile(targetPath, target);
    platform::MappedFile from;
    platform::MappedFile to;
    if (!from.Open(sourcePath) || !to.Open(targetPath)) throw std::runtime_error("cannot map");
    Bytes out;
    const delta::MakeResult made = delta::MakeDelta(from, to, options, &out);
    // Throwing fails the test here, so no caller goes on with an unusable delta.
    if (made.status != delta::MakeStatus::kMade) throw std::runtime_error(made.message);
    return out;
}

Applied ApplyTo(const Bytes& deltaBytes, const std::string& sourcePath,
                const delta::ApplyOptions& options, size_t readPiece) {
    Applied applied;
    platform::MappedFile source;
    if (!source.Open(sourcePath)) throw std::runtime_error("cannot map " + sourcePath);
    size_t at = 0;
    const delta::ReadFn read = [&](void* buffer, size_t count) -> int64_t {
        // at never passes the size, so the subtraction cannot wrap. At the end n is 0, which tells
        // ApplyDelta that the data is over.
        const size_t n = std::min({count, readPiece, deltaBytes.size() - at});
        std::copy_n(deltaBytes.data() + at, n, static_cast<uint8_t*>(buffer));
        at += n;
        return static_cast<int64_t>(n);
    };
    const delta::WriteFn write = [&](const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        applied.written.insert(applied.written.end(), p, p + size);
        ++applied.writes;
        return true;
    };
    delta::ApplyOptions withProgress = options;
    // Replaces the callback in a copy, which keeps the caller's other options such as cancel, and
    // passes each report on after recording it.
    withProgress.progress = [&](uint64_t written, uint64_t total) {
        applied.progress.push_back(written);
        if (options.progress) options.progress(written, total);
    };
    applied.result = delta::ApplyDelta(read, source, write, withProgress);
    return applied;
}

}  // namespace deltatest
