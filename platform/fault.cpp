#include "platform/fault.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

struct FaultPlan {
    bool active = false;
    FaultPoint point = FaultPoint::kWrite;
    long target = 0;
    std::string namePart;
};

FaultPlan ReadPlan() {
    FaultPlan plan;
    const char* spec = std::getenv("KELVRA_FAULT");
    if (spec == nullptr || *spec == '\0') return plan;
    std::string text(spec);
    size_t colon = text.find(':');
    if (colon == std::string::npos) return plan;
    std::string name = text.substr(0, colon);
    if (name == "write") {
        plan.point = FaultPoint::kWrite;
    } else if (name == "open-write") {
        plan.point = FaultPoint::kOpenWrite;
    } else if (name == "rename") {
        plan.point = FaultPoint::kRename;
    } else {
        return plan;
    }
    std::string rest = text.substr(colon + 1);
    size_t second = rest.find(':');
    plan.target = std::strtol(rest.substr(0, second).c_str(), nullptr, 10);
    if (second != std::string::npos) plan.namePart = rest.substr(second + 1);
    plan.active = plan.target > 0;
    return plan;
}

}  // namespace

bool FaultInjected(FaultPoint point, const std::string& path) {
    static const FaultPlan plan = ReadPlan();
    static std::atomic<long> calls{0};
    if (!plan.active || point != plan.point) return false;
    if (!plan.namePart.empty() && path.find(plan.namePart) == std::string::npos) return false;
    if (calls.fetch_add(1) + 1 != plan.target) return false;
    errno = point == FaultPoint::kRename ? EIO : ENOSPC;
    return true;
}

}  // namespace platform
