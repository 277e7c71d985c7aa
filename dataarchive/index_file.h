// Whole-file reads of index files and the replacement of an index on disk.
// An index is small: it is read into memory in one go and decoded there, and
// a new one is encoded into one buffer and written in one go.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class Replacement;
class StepBarrier;
}  // namespace platform

namespace kelvra {

// Larger than any real index by far; a file above it is refused as malformed
// instead of exhausting memory.
inline constexpr uint64_t kMaxIndexFileSize = 256u << 20;

enum class LoadResult { kOk, kOpenFailed, kReadFailed, kTooLarge };

// Reads the whole file at path into *bytes. *error (when given) says why it
// failed. With roomToGrow, *bytes has room for an eighth more, so that a next
// version of the file encoded into the same memory need not move it, and
// keeps the memory it has while that room is there.
LoadResult LoadWholeFile(const std::string& path, uint64_t maxSize, std::vector<uint8_t>* bytes,
                         std::string* error = nullptr, bool roomToGrow = false);

// Replaces the file at path by bytes so that a crash or a failure at any
// moment leaves either the old file or the new one, never a torn one: the
// bytes go to a temporary file beside path, which is flushed; then
// beforeRename runs (when given; false from it aborts, used to make other
// data that the new file refers to durable first); then the temporary file is
// renamed over path and the folder is synced. On failure the temporary file
// is removed, the old file is untouched (unless only the final folder sync
// failed), and *error says what failed. After a success, temporaries that
// killed earlier replacements of path left behind are removed.
bool ReplaceFileDurably(const std::string& path, const std::vector<uint8_t>& bytes,
                        const std::function<bool(std::string*)>& beforeRename,
                        std::string* error = nullptr);
// The first half of a replacement for a caller whose own barrier makes the
// bytes durable: the temporary file beside path is written and handed to
// barrier, not flushed. replacement->Commit(), after the barrier has passed,
// then renames it over path and syncs the folder; dropping the replacement
// removes it.
bool PrepareReplacement(const std::string& path, const std::vector<uint8_t>& bytes,
                        platform::StepBarrier* barrier, platform::Replacement* replacement,
                        std::string* error);

}  // namespace kelvra
