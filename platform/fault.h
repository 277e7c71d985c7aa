// Fault injection for the reliability harness: the environment variable
// KELVRA_FAULT="<point>:<n>[:<name part>]" makes the n-th call (counted from 1)
// of that point fail, counting only calls on paths that contain <name part>
// when one is given. Points: write (fails with "no space"), open-write, rename.
// Without the variable nothing is ever injected and the check costs one load.
#pragma once

#include <string>

namespace platform {

enum class FaultPoint { kWrite, kOpenWrite, kRename };

// True when this call is to fail; sets errno to the matching error.
bool FaultInjected(FaultPoint point, const std::string& path);

}  // namespace platform
