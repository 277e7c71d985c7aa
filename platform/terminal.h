// The terminal the console front end talks to: whether a standard stream is a
// terminal (a progress line is then redrawn in place) and how wide it is.
#pragma once

namespace platform {

enum class StdStream { kIn, kOut, kErr };

bool IsTerminal(StdStream stream);
// Columns of the terminal on standard output; 80 when it cannot be told.
int TerminalColumns();

}  // namespace platform
