// The times kelvra-pack stores: in ZIP entries and in archive records alike.
#pragma once

#include <cstdint>

namespace pack {

// The time stored for a file modified at mtime (seconds since 1970). With
// SOURCE_DATE_EPOCH set, a later time is clamped to it, as the reproducible
// builds convention asks: a copy of the builds (whose files get the time of the
// copy) then gives the same packages as the builds themselves, while an older
// time stays as it is.
int64_t StoredTime(int64_t mtime);

}  // namespace pack
