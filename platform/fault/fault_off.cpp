// Fault injection left out: everything installed links this instead of
// fault.cpp, so it reads no KELVRA_FAULT* variable and never appends to a file
// that the environment names (the Windows updater runs with administrator
// rights; kelvra-pack runs in release pipelines).
#include "platform/fault/fault.h"

namespace platform {

bool FaultInjected(FaultPoint, const std::string&) {
    return false;
}

bool CallsNumbered() {
    return false;
}

bool FileSystemBarrierWithheld() {
    return false;
}

bool JournalActive() {
    return false;
}

void RecordChange(const Change&) {}

void SetFakeFailure(FakeFailure) {}

int FakedFailure(FakeCall, const std::string&) {
    return 0;
}

bool FakesSet() {
    return false;
}

}  // namespace platform
