// The one place where what the ZIP reader raises becomes a Status. The reader
// reports its failures by exception (CZipException, CFileException), and so
// may zlib's allocations and the standard library below it; a caller that
// must not end through them (the update run's extraction) catches everything
// around its use of the reader and asks here what it was.
#pragma once

#include "base/status.h"

namespace kelvra {

// The exception being handled, as the package's failure
// (Failure::kExtractFailed): the reader's own text when it has one, "the
// package cannot be read" when it has none, "out of memory" for
// std::bad_alloc (a package's extraction that runs out of memory fails as the
// package, not as the run), and "an entry of the package could not be
// written" for anything else. Call only inside a catch block.
Status ReaderFailure();

}  // namespace kelvra
