// How the process's heap treats memory it gets back. An update run builds the
// whole archive index in memory for every step (tens of megabytes for a large
// game) and frees it again; handing that memory back to the system after each
// step means paying for every page again at the next one.
#pragma once

namespace platform {

// Keeps freed heap memory in the process for the next step instead of
// returning it to the system. Call once, before the run starts.
void KeepHeapBetweenSteps();

}  // namespace platform
