// The identity (size and SHA-256) of a whole file, read through its mapping
// one slice at a time so that the process's memory does not grow with it.
#pragma once

#include "base/cancel.h"
#include "delta/delta_format.h"
#include "platform/mapped_file.h"

namespace delta {

enum class DigestStatus { kDone, kReadFailed, kCancelled };

DigestStatus IdentifyFile(const platform::MappedFile& file, const base::CancelSignal* cancel,
                          FileIdentity* identity);

}  // namespace delta
