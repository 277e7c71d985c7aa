#include "platform/memory.h"

namespace platform {

// The Windows heap keeps freed blocks of this size committed for reuse on its
// own; there is nothing to set.
void KeepHeapBetweenSteps() {}

}  // namespace platform
