#include <cstdlib>

#include "child_run.h"

namespace kelvra::test {

void SetEnvironment(const char* name, const std::string& value) {
    ::_putenv_s(name, value.c_str());  // an empty value removes the variable
}

// system() gives the child's exit code itself.
int ExitStatusOfSystem(int result) {
    return result;
}

}  // namespace kelvra::test
