#include "tools/common/pack_time.h"

#include <cstdlib>

namespace pack {
namespace {

// -1 when unset or not a plain count of seconds.
int64_t SourceDateEpoch() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr || *epoch == 0) return -1;
    char* end = nullptr;
    const long long v = std::strtoll(epoch, &end, 10);
    return *end == 0 && v >= 0 ? static_cast<int64_t>(v) : -1;
}

}  // namespace

int64_t StoredTime(int64_t mtime) {
    static const int64_t epoch = SourceDateEpoch();
    return epoch >= 0 && mtime > epoch ? epoch : mtime;
}

}  // namespace pack
