// Fault injection left out: the shipped Windows updater links this instead of
// fault.cpp, so it reads no KELVRA_FAULT* variable and never appends to a file
// that the environment names (it runs with administrator rights).
#include "platform/fault.h"

namespace platform {

bool FaultInjected(FaultPoint, const std::string&) {
    return false;
}

bool JournalActive() {
    return false;
}

void RecordChange(const Change&) {}

}  // namespace platform
