// The updater's side: making the new version of a file from the old one and
// a .kvdelta. The caller owns where bytes come from and go: the delta is read
// through a callback (a stored package entry), the old file is a mapping the
// caller opened, and the result goes out through a callback (a temporary file
// that the caller puts in place only when this returns kApplied).
//
// Memory stays bounded whatever the file's size: one frame of the target
// (at most kMaxFrameTarget), the zstd decoder's tables and a small input
// buffer; the old file is mapped one frame's reference at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/cancel.h"
#include "delta/delta_format.h"
#include "platform/mapped_file.h"

namespace delta {

// Bytes read into buffer (at most count; fewer only at the end), 0 at the
// end, -1 on a failure.
using ReadFn = std::function<int64_t(void* buffer, size_t count)>;
// All size bytes written, or false.
using WriteFn = std::function<bool(const void* data, size_t size)>;
// Bytes of the target written so far, and the target's size.
using ProgressFn = std::function<void(uint64_t written, uint64_t total)>;

enum class ApplyStatus {
    kApplied,        // every byte written and the result has the header's SHA-256
    kAlreadyTarget,  // the old file is already the new version: nothing written
    kWrongSource,    // the old file is not the one the delta applies to: nothing written
    kDamaged,        // the delta is damaged (header, frames, or a result that does not match)
    kReadFailed,     // the delta or the old file could not be read
    kWriteFailed,
    kCancelled,
};

struct ApplyOptions {
    ProgressFn progress;
    const base::CancelSignal* cancel = nullptr;
};

struct ApplyResult {
    ApplyStatus status = ApplyStatus::kDamaged;
    std::string message;  // what went wrong, for the log; empty when applied
    DeltaHeader header;   // as decoded; zero when the header itself was damaged or unread
};

// Reads the header, checks the old file's size and SHA-256 against it before
// writing anything, then writes the new version frame by frame. Whatever the
// status but kApplied, the bytes written (if any) are not the new version and
// must be thrown away.
ApplyResult ApplyDelta(const ReadFn& readDelta, const platform::MappedFile& source,
                       const WriteFn& writeTarget, const ApplyOptions& options = {});

}  // namespace delta
