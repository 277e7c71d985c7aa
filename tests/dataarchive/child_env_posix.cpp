#include <cstdlib>

#include "child_run.h"

namespace kelvra::test {

void SetEnvironment(const char* name, const std::string& value) {
    if (value.empty()) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value.c_str(), 1);
    }
}

// system() gives a wait status: the exit code in bits 8-15, or the signal
// that ended the child in bits 0-6 (reported as a shell does, 128 + signal).
int ExitStatusOfSystem(int result) {
    if (result == -1) return -1;
    if ((result & 0x7F) != 0) return 128 + (result & 0x7F);
    return (result >> 8) & 0xFF;
}

}  // namespace kelvra::test
