#include "dataarchive/index_file.h"

#include <new>

#include "platform/fault/fault.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/replace.h"

namespace kelvra {
namespace {

bool Fail(std::string* error, const char* what, const std::string& path, int code) {
    if (error) *error = platform::IoError(path, what, code).Detail();
    return false;
}

// The temporary file of a replacement of path, written and then flushed and
// closed, or handed to a step's barrier when there is one.
bool WriteTemporary(const std::string& path, const std::vector<uint8_t>& bytes,
                    platform::StepBarrier* barrier, platform::Replacement* replacement,
                    std::string* error) {
    if (!replacement->Create(path)) {
        return Fail(error, "create a temporary file beside", path, replacement->LastErrorCode());
    }
    const std::string temp = replacement->TemporaryPath();
    if (!replacement->file().Write(bytes.data(), bytes.size())) {
        return Fail(error, "write", temp, replacement->file().LastErrorCode());
    }
    replacement->FlushAt(barrier);
    if (!replacement->FinishWriting()) {
        return Fail(error, "flush", temp, replacement->LastErrorCode());
    }
    return true;
}

}  // namespace

LoadResult LoadWholeFile(const std::string& path, uint64_t maxSize, std::vector<uint8_t>* bytes,
                         std::string* error, bool roomToGrow) {
    bytes->clear();
    platform::File file;
    // The indexes and lists are the game folder's: a scanner's hold is waited out.
    if (!file.Open(path, platform::kRead | platform::kPatient)) {
        Fail(error, "open", path, file.LastErrorCode());
        return LoadResult::kOpenFailed;
    }
    int64_t length = file.Length();
    if (length < 0) {
        Fail(error, "read", path, file.LastErrorCode());
        return LoadResult::kReadFailed;
    }
    if (static_cast<uint64_t>(length) > maxSize) {
        if (error)
            *error = Status::Corrupt(path, "is too large (" + std::to_string(length) + " bytes)")
                         .Detail();
        return LoadResult::kTooLarge;
    }
    // The harness makes this allocation fail to reach the callers' handling
    // of running out of memory.
    if (platform::FaultInjected(platform::FaultPoint::kAlloc, path)) throw std::bad_alloc();
    if (roomToGrow) {
        // The index is a little longer after every step. Memory is taken anew
        // only when the eighth no longer fits, and then with a quarter more:
        // a reserve that followed the length moved the bytes at every step,
        // and under Wine each move paid a page fault per page again.
        const size_t need = static_cast<size_t>(length + length / 8);
        if (bytes->capacity() < need) bytes->reserve(platform::BulkBuffer::WithRoomToGrow(need));
    }
    bytes->resize(static_cast<size_t>(length));
    int64_t got = bytes->empty() ? 0 : file.Read(bytes->data(), bytes->size());
    if (got != length) {
        if (got < 0) {
            Fail(error, "read", path, file.LastErrorCode());
        } else if (error) {
            *error = "short read of " + path;
        }
        bytes->clear();
        return LoadResult::kReadFailed;
    }
    return LoadResult::kOk;
}

bool ReplaceFileDurably(const std::string& path, const std::vector<uint8_t>& bytes,
                        const std::function<bool(std::string*)>& beforeRename, std::string* error) {
    platform::Replacement replacement;
    if (!WriteTemporary(path, bytes, nullptr, &replacement, error)) return false;
    if (beforeRename && !beforeRename(error)) return false;
    if (replacement.Commit()) return true;
    if (replacement.FailedStep() == platform::ReplaceStep::kRename) {
        return Fail(error, "rename the new index over", path, replacement.LastErrorCode());
    }
    return Fail(error, "sync the folder of", path, replacement.LastErrorCode());
}

bool PrepareReplacement(const std::string& path, const std::vector<uint8_t>& bytes,
                        platform::StepBarrier* barrier, platform::Replacement* replacement,
                        std::string* error) {
    return WriteTemporary(path, bytes, barrier, replacement, error);
}

}  // namespace kelvra
