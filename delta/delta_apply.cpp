/*
 * Rebuilds a target file from a mapped source and a delta stream, one zstd frame at a time. Run
 * reads the header, identifies the source, then repeats Frame, which reads a record, maps the
 * source range it names, decodes against that range, and passes the bytes to the running hash and
 * the write callback. The delta is read strictly forward, so the reads must keep this order. A
 * read, check or decode step that returns false has already stored its status and message in
 * m_result.
 */
#include "delta/delta_apply.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "delta/file_digest.h"
#include "delta/zstd_api.h"

namespace delta {

namespace {

struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The delta's bytes through the caller's callback, telling a failed read from
// an early end.
class DeltaInput {
  public:
    explicit DeltaInput(const ReadFn& read) : m_read(read) {}

    enum class Got { kAll, kShort, kFailed };

    // Keeps calling until count bytes are in, since one call may give fewer: 10 bytes may come as
    // 6, then 4. A return above count is a failure, caught before p moves; a 0 midway gives kShort
    // with the buffer partly filled.
    Got Read(void* buffer, size_t count) {
        auto* p = static_cast<uint8_t*>(buffer);
        while (count > 0) {
            const int64_t n = m_read(p, count);
            if (n < 0 || static_cast<uint64_t>(n) > count) return Got::kFailed;
            if (n == 0) return Got::kShort;
            p += n;
            count -= static_cast<size_t>(n);
        }
        return Got::kAll;
    }

  private:
    const ReadFn& m_read;
};

std::string Describe(const FileIdentity& id) {
    return std::to_string(id.size) + " bytes, SHA-256 " + ToHex(id.sha256);
}

class Applier {
  public:
    Applier(const ReadFn& read, const platform::MappedFile& source, const WriteFn& write,
            const ApplyOptions& options)
        : m_input(read), m_source(source), m_write(write), m_options(options) {}

    ApplyResult Run() {
        if (!ReadHeader()) return m_result;
        if (!CheckSource()) return m_result;
        m_dctx.reset(ZSTD_createDCtx());
        if (!m_dctx) return Fail(ApplyStatus::kReadFailed, "out of memory for the decoder");
        uint64_t framesLeft = m_result.header.framesSize;
        // An empty target skips the loop. Otherwise each pass that succeeds uses up at least one
        // record's bytes of framesLeft, so the loop must end.
        while (m_written < m_result.header.target.size) {
            if (!Frame(&framesLeft)) return m_result;
        }
        if (framesLeft != 0) {
            return Fail(ApplyStatus::kDamaged, "delta: " + std::to_string(framesLeft) +
                                                   " bytes of frames after the whole target");
        }
        uint8_t extra;
        // One more byte is asked for to prove that the stream ends here, so kShort is the good
        // outcome.
        switch (m_input.Read(&extra, 1)) {
            case DeltaInput::Got::kAll:
                return Fail(ApplyStatus::kDamaged, "delta: bytes after its last frame");
            case DeltaInput::Got::kFailed:
                return Fail(ApplyStatus::kReadFailed, "the delta could not be read");
            case DeltaInput::Got::kShort:
                break;
        }
        const Sha256Digest made = m_targetHash.Finish();
        if (made != m_result.header.target.sha256) {
            return Fail(ApplyStatus::kDamaged, "delta: the result's SHA-256 is " + ToHex(made) +
                                                   ", the header names " +
                                                   ToHex(m_result.header.target.sha256));
        }
        // The status starts as kDamaged and becomes kApplied only here, after the frame bytes, the
        // stream's end and the hash have all agreed.
        m_result.status = ApplyStatus::kApplied;
        m_result.message.clear();
        return m_result;
    }

  private:
    ApplyResult& Fail(ApplyStatus status, std::string message) {
        m_result.status = status;
        m_result.message = std::move(message);
        return m_result;
    }

    // True means that the result is already set to kCancelled and the caller must return at once.
    bool Cancelled() {
        if (m_options.cancel == nullptr || !m_options.cancel->IsSet()) return false;
        Fail(ApplyStatus::kCancelled, "cancelled");
        return true;
    }

    bool ReadInput(void* buffer, size_t count, const char* what) {
        switch (m_input.Read(buffer, count)) {
            case DeltaInput::Got::kAll:
                return true;
            case DeltaInput::Got::kShort:
                Fail(ApplyStatus::kDamaged, std::string("delta cut short in ") + what);
                return false;
            case DeltaInput::Got::kFailed:
                break;
        }
        Fail(ApplyStatus::kReadFailed, "the delta could not be read");
        return false;
    }

    bool ReadHeader() {
        uint8_t bytes[kHeaderSize];
        if (!ReadInput(bytes, sizeof bytes, "its header")) return false;
        std::string error;
        if (!DecodeHeader(bytes, sizeof bytes, &m_result.header, &error)) {
            Fail(ApplyStatus::kDamaged, error);
            return false;
        }
        return true;
    }

    // Nothing is written before the old file is known to be the delta's source.
    bool CheckSource() {
        const DeltaHeader& h = m_result.header;
        FileIdentity have;
        // Hashing reads the whole file, so it is done only when the size fits one side. With a
        // source of 1000 bytes and a target of 1200, a file of 900 is refused by size alone, and
        // the message gives no hash for it.
        if (m_source.Size() == h.source.size || m_source.Size() == h.target.size) {
            switch (IdentifyFile(m_source, m_options.cancel, &have)) {
                case DigestStatus::kDone:
                    break;
                case DigestStatus::kCancelled:
                    Fail(ApplyStatus::kCancelled, "cancelled");
                    return false;
                case DigestStatus::kReadFailed:
                    Fail(ApplyStatus::kReadFailed, "cannot read " + m_source.Path());
                    return false;
            }
        } else {
            have.size = m_source.Size();
        }
        // Tested before the source, so a delta whose source and target are identical reports
        // kAlreadyTarget.
        if (have == h.target) {
            Fail(ApplyStatus::kAlreadyTarget, m_source.Path() + " is already the new version");
            return false;
        }
        if (have != h.source) {
            const std::string found = have.size == h.source.size || have.size == h.target.size
                                          ? Describe(have)
                                          : std::to_string(have.size) + " bytes";
            Fail(ApplyStatus::kWrongSource, m_source.Path() +
                                                " is not the file the delta applies to (" + found +
                                                "; the delta wants " + Describe(h.source) + ")");
            return false;
        }
        return true;
    }

    bool Frame(uint64_t* framesLeft) {
        if (Cancelled()) return false;
        uint8_t bytes[kFrameRecordSize];
        // Checked before the subtraction below, which would otherwise wrap around as unsigned.
        if (*framesLeft < kFrameRecordSize) {
            Fail(ApplyStatus::kDamaged, "delta: the frames end before the target is whole");
            return false;
        }
        if (!ReadInput(bytes, sizeof bytes, "a frame record")) return false;
        *framesLeft -= kFrameRecordSize;
        FrameRecord record;
        std::string error;
        // The limits passed are the target bytes already written and the frame bytes left after
        // this record. The subtraction of compressedLength below has no check of its own and
        // relies on this call.
        if (!DecodeFrameRecord(bytes, m_result.header, m_written, *framesLeft, &record, &error)) {
            Fail(ApplyStatus::kDamaged, error);
            return false;
        }
        *framesLeft -= record.compressedLength;
        platform::MappedView reference;
        if (!m_source.Map(record.sourceOffset, record.sourceLength, &reference)) {
            Fail(ApplyStatus::kReadFailed, "cannot map " + m_source.Path());
            return false;
        }
        if (!Decode(record, reference)) return false;
        // The decoder refers to the mapped bytes without copying them, so the view has to last
        // until Decode returns; it is released before the write.
        reference.Reset();
        const uint8_t* made = m_frame.data();
        m_targetHash.Update(made, record.targetLength);
        if (!m_write(made, record.targetLength)) {
            Fail(ApplyStatus::kWriteFailed, "the new version could not be written");
            return false;
        }
        // Advanced only after the write succeeded, so during Decode it is still the frame's first
        // target byte, which the error messages name.
        m_written += record.targetLength;
        if (m_options.progress) m_options.progress(m_written, m_result.header.target.size);
        return true;
    }

    // One zstd frame into m_frame. The output buffer is stable and holds the
    // whole frame, so the decoder uses it as its window and allocates none;
    // the input comes in pieces of the decoder's preferred size.
    bool Decode(const FrameRecord& record, const platform::MappedView& reference) {
        ZSTD_DCtx* d = m_dctx.get();
        // The context is reused for every frame. This reset clears the parameters and any earlier
        // prefix, so both are set again below.
        ZSTD_DCtx_reset(d, ZSTD_reset_session_and_parameters);
        ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX_64);
        ZSTD_DCtx_setParameter(d, ZSTD_d_stableOutBuffer, 1);
        if (reference.size() > 0) ZSTD_DCtx_refPrefix(d, reference.data(), reference.size());
        // The buffer only grows and may be longer than this frame, so lengths come from
        // record.targetLength, never from m_frame.size().
        if (m_frame.size() < record.targetLength) m_frame.resize(record.targetLength);
        m_piece.resize(ZSTD_DStreamInSize());
        // A stable output buffer must stay the same across all calls for a frame, so m_frame must
        // not be resized inside the loop.
        ZSTD_outBuffer out{m_frame.data(), record.targetLength, 0};
        uint64_t left = record.compressedLength;
        // Zero means that a frame is complete. Starting at 1 makes a record without compressed
        // bytes fail the final check instead of passing as finished.
        size_t status = 1;
        while (left > 0) {
            if (Cancelled()) return false;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(left, m_piece.size()));
            if (!ReadInput(m_piece.data(), take, "a frame")) return false;
            left -= take;
            ZSTD_inBuffer in{m_piece.data(), take, 0};
            while (in.pos < in.size) {
                // If the record says 1000 compressed bytes and the frame is complete after 900,
                // the other 100 are refused here rather than decoded as a second frame.
                if (status == 0) {
                    Fail(ApplyStatus::kDamaged, "delta: a frame ends before its compressed bytes");
                    return false;
                }
                const size_t inBefore = in.pos;
                const size_t outBefore = out.pos;
                status = ZSTD_decompressStream(d, &out, &in);
                // A frame that wants more room than its record gives stops
                // moving; zstd would say so only after several calls.
                if (!ZSTD_isError(status) && status != 0 && in.pos == inBefore &&
                    out.pos == outBefore) {
                    Fail(ApplyStatus::kDamaged, "delta frame at target byte " +
                                                    std::to_string(m_written) +
                                                    " makes more than its record says");
                    return false;
                }
                if (ZSTD_isError(status)) {
                    Fail(ApplyStatus::kDamaged, std::string("delta frame at target byte ") +
                                                    std::to_string(m_written) + ": " +
                                                    ZSTD_getErrorName(status));
                    return false;
                }
            }
        }
        // Catches input that ran out in mid-frame, and a complete frame that made too little, such
        // as 60000 bytes where the record says 65536.
        if (status != 0 || out.pos != record.targetLength) {
            Fail(ApplyStatus::kDamaged,
                 "delta frame at target byte " + std::to_string(m_written) + " is incomplete");
            return false;
        }
        return true;
    }

    DeltaInput m_input;
    const platform::MappedFile& m_source;
    const WriteFn& m_write;
    const ApplyOptions& m_options;
    ApplyResult m_result;
    std::unique_ptr<ZSTD_DCtx, DCtxFree> m_dctx;
    std::vector<uint8_t> m_frame;
    std::vector<uint8_t> m_piece;
    Sha256 m_targetHash;
    uint64_t m_written = 0;
};

}  // namespace

ApplyResult ApplyDelta(const ReadFn& readDelta, const platform::MappedFile& source,
                       const WriteFn& writeTarget, const ApplyOptions& options) {
    // Applier keeps references to these arguments, which is sound because it lives only for this
    // one expression.
    return Applier(readDelta, source, writeTarget, options).Run();
}

}  // namespace delta
