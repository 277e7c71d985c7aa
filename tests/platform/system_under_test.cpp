#include "tests/platform/system_under_test.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

bool OnWindows() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

// Wine's ntdll exports its version; Windows' does not.
bool UnderWine() {
#ifdef _WIN32
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

const char* SystemName() {
    return !OnWindows() ? "POSIX stand-in" : UnderWine() ? "Wine" : "Windows";
}

}  // namespace testsupport
