// Which system a test of the platform layer runs on, for tables of cases
// whose expectations differ between the POSIX stand-ins, Wine and Windows.
// (No <windows.h> here: its macros rename the platform's own functions, such
// as WriteProfileString.)
#pragma once

namespace testsupport {

bool OnWindows();
bool UnderWine();
// "POSIX stand-in", "Wine" or "Windows", for failure messages.
const char* SystemName();

}  // namespace testsupport
