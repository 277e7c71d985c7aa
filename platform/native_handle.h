// An open OS object as the headers of platform/ hold it: a number, so that no
// OS header or type shows above this layer. A descriptor on POSIX, a HANDLE on
// Windows; kNoHandle is -1 on both (INVALID_HANDLE_VALUE there).
#pragma once

#include <cstdint>

namespace platform {

using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

}  // namespace platform
