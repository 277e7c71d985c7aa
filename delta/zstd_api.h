// zstd with its advanced parameters (ZSTD_d_stableOutBuffer, the window's
// limits), which its header shows only to programs that link it statically.
// Both trees link the same release of it: Debian's libzstd-dev natively,
// Debian's source package compiled into the Windows build.
#pragma once

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
