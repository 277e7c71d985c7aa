// Ending a program on an interrupt after a cleanup of its own: Ctrl-C, SIGTERM
// or a closed terminal on POSIX; Ctrl-C, Ctrl-Break or a closed console on
// Windows.
#pragma once

namespace platform {

// From here on an interrupt runs cleanup on a thread of its own and then ends
// the process as the interrupt would have. Call it once, from the main thread,
// before any other thread starts: on POSIX the signals are blocked in every
// thread and taken by one thread that waits for them, so cleanup may do
// anything a thread may (a signal handler could not remove a folder tree).
void EndOnInterrupt(void (*cleanup)());

// True when a process of that number runs, or when the system does not say
// (one that belongs to another user): only a process known to be gone is not.
bool ProcessRuns(unsigned long process);

}  // namespace platform
