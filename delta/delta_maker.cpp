#include "delta/delta_maker.h"

#include <algorithm>
#include <memory>

#include "delta/file_digest.h"
#include "delta/zstd_api.h"

namespace delta {

namespace {

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// The source range a frame is matched against: reach bytes either side of
// where the frame's bytes sat in the source, taking the file's growth or
// shrinking as spread evenly (a guess; an edit in place and an insertion
// both land near it). The whole source when it is no larger than that.
void PickReference(uint64_t sourceSize, uint64_t targetSize, uint64_t targetAt, uint32_t length,
                   uint64_t reach, uint64_t* offset, uint64_t* size) {
    const uint64_t want = std::min<uint64_t>(length + 2 * reach, kMaxFrameSource);
    if (sourceSize <= want) {
        *offset = 0;
        *size = sourceSize;
        return;
    }
    const auto center = static_cast<uint64_t>(static_cast<long double>(targetAt) * sourceSize /
                                              std::max<uint64_t>(targetSize, 1));
    const uint64_t start = center > reach ? center - reach : 0;
    *offset = std::min(start, sourceSize - want);
    *size = want;
}

int WindowLog(uint64_t span) {
    int log = ZSTD_WINDOWLOG_MIN;
    while (log < ZSTD_WINDOWLOG_MAX_64 && (uint64_t{1} << log) < span) ++log;
    return log;
}

MakeResult Failed(MakeStatus status, std::string message) {
    return MakeResult{status, std::move(message)};
}

}  // namespace

MakeResult MakeDelta(const platform::MappedFile& source, const platform::MappedFile& target,
                     const MakeOptions& options, std::vector<uint8_t>* out) {
    const uint32_t frameTarget = std::clamp<uint32_t>(options.frameTarget, 1, kMaxFrameTarget);
    DeltaHeader header;
    if (IdentifyFile(source, nullptr, &header.source) != DigestStatus::kDone) {
        return Failed(MakeStatus::kReadFailed, "cannot read " + source.Path());
    }
    if (IdentifyFile(target, nullptr, &header.target) != DigestStatus::kDone) {
        return Failed(MakeStatus::kReadFailed, "cannot read " + target.Path());
    }
    std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
    if (!cctx) return Failed(MakeStatus::kFailed, "out of memory for the compressor");

    std::vector<uint8_t> frames;
    std::vector<uint8_t> compressed;
    platform::MappedView reference;
    platform::MappedView input;
    for (uint64_t at = 0; at < header.target.size; at += frameTarget) {
        const auto length =
            static_cast<uint32_t>(std::min<uint64_t>(frameTarget, header.target.size - at));
        FrameRecord record;
        record.targetLength = length;
        PickReference(header.source.size, header.target.size, at, length, options.reach,
                      &record.sourceOffset, &record.sourceLength);
        if (!source.Map(record.sourceOffset, record.sourceLength, &reference)) {
            return Failed(MakeStatus::kReadFailed, "cannot map " + source.Path());
        }
        if (!target.Map(at, length, &input)) {
            return Failed(MakeStatus::kReadFailed, "cannot map " + target.Path());
        }
        ZSTD_CCtx* c = cctx.get();
        ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
        ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, options.level);
        ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, WindowLog(record.sourceLength + length));
        ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
        ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
        if (record.sourceLength > 0) ZSTD_CCtx_refPrefix(c, reference.data(), reference.size());
        compressed.resize(ZSTD_compressBound(length));
        const size_t made =
            ZSTD_compress2(c, compressed.data(), compressed.size(), input.data(), input.size());
        if (ZSTD_isError(made)) {
            return Failed(MakeStatus::kFailed, std::string("zstd: ") + ZSTD_getErrorName(made));
        }
        record.compressedLength = static_cast<uint32_t>(made);
        EncodeFrameRecord(record, &frames);
        frames.insert(frames.end(), compressed.begin(), compressed.begin() + made);
        if (kHeaderSize + frames.size() > options.giveUpAbove) {
            return Failed(MakeStatus::kTooLarge,
                          "the delta passes " + std::to_string(options.giveUpAbove) + " bytes");
        }
    }
    header.framesSize = frames.size();
    EncodeHeader(header, out);
    out->insert(out->end(), frames.begin(), frames.end());
    return MakeResult{MakeStatus::kMade, ""};
}

}  // namespace delta
