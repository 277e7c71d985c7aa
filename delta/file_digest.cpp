#include "delta/file_digest.h"

#include <algorithm>

namespace delta {

namespace {

// Large enough that mapping costs nothing next to hashing, small enough that
// a cancel is seen within a fraction of a second.
constexpr uint64_t kSlice = 16u << 20;

}  // namespace

DigestStatus IdentifyFile(const platform::MappedFile& file, const base::CancelSignal* cancel,
                          FileIdentity* identity) {
    Sha256 hash;
    platform::MappedView view;
    for (uint64_t at = 0; at < file.Size(); at += kSlice) {
        if (cancel != nullptr && cancel->IsSet()) return DigestStatus::kCancelled;
        if (!file.Map(at, std::min(kSlice, file.Size() - at), &view)) {
            return DigestStatus::kReadFailed;
        }
        hash.Update(view.data(), view.size());
        view.Reset();
    }
    identity->size = file.Size();
    identity->sha256 = hash.Finish();
    return DigestStatus::kDone;
}

}  // namespace delta
