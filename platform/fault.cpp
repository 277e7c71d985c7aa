/*
 * Decides at each hook point of the file layer whether the call fails or the process dies,
 * following a plan taken from the environment. FaultInjected is the way in: its first call reads
 * the plan and opens the trace, and each later call is numbered, traced and then tested against
 * the plan's point, path part and count. The counters are shared by all threads, so a number names
 * the same call in two runs only if the calls come in the same order.
 */
#include "platform/fault.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

enum class PlanKind { kNone, kFail, kKill };

struct FaultPlan {
    PlanKind kind = PlanKind::kNone;
    FaultPoint point = FaultPoint::kWrite;
    long target = 0;
    std::string namePart;
    int error = 0;  // KELVRA_FAULT_ERROR, 0 for the point's own
};

bool PointFromName(const std::string& name, FaultPoint* point) {
    static const FaultPoint all[] = {FaultPoint::kWrite,  FaultPoint::kOpenWrite,
                                     FaultPoint::kRename, FaultPoint::kFlush,
                                     FaultPoint::kRemove, FaultPoint::kSyncFolder,
                                     FaultPoint::kAlloc};
    for (FaultPoint p : all) {
        // Parsing goes through FaultPointName, so the setting and the trace share one spelling; a
        // new point needs an entry in the array above and a case there.
        if (name == FaultPointName(p)) {
            *point = p;
            return true;
        }
    }
    return false;
}

FaultPlan ReadPlan() {
    FaultPlan plan;
    const char* setting = std::getenv("KELVRA_FAULT");
    if (setting == nullptr || *setting == '\0') return plan;
    std::string text(setting);
    // "rename:2:index" gives point kRename, target 2 and name part "index"; a setting without a
    // colon plans nothing.
    size_t colon = text.find(':');
    if (colon == std::string::npos) return plan;
    std::string name = text.substr(0, colon);
    PlanKind kind = PlanKind::kFail;
    if (name == "kill") {
        kind = PlanKind::kKill;
    } else if (!PointFromName(name, &plan.point)) {
        return plan;
    }
    std::string rest = text.substr(colon + 1);
    // Only the first colon of the rest splits it, so the name part may hold colons itself.
    size_t second = rest.find(':');
    plan.target = std::strtol(rest.substr(0, second).c_str(), nullptr, 10);
    if (second != std::string::npos) plan.namePart = rest.substr(second + 1);
    // The kind is set only here: strtol gives 0 for text that is no number, and a target below 1
    // leaves the plan at kNone.
    if (plan.target > 0) plan.kind = kind;
    if (const char* error = std::getenv("KELVRA_FAULT_ERROR")) plan.error = FaultErrorNumber(error);
    return plan;
}

// The trace file stays open for the life of the process; every line is
// flushed, so a trace of a run that is killed ends with the last call begun.
class FaultTrace {
  public:
    FaultTrace() {
        const char* path = std::getenv("KELVRA_FAULT_TRACE");
        if (path != nullptr && *path != '\0') m_file = std::fopen(path, "a");
    }
    ~FaultTrace() {
        if (m_file != nullptr) std::fclose(m_file);
    }
    FaultTrace(const FaultTrace&) = delete;
    FaultTrace& operator=(const FaultTrace&) = delete;

    bool Active() const { return m_file != nullptr; }
    void Record(long n, FaultPoint point, const std::string& path) {
        // Needs Active() to be true. Numbers are taken before this lock, so lines from several
        // threads can stand out of numeric order.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fprintf(m_file, "%ld %s %s\n", n, FaultPointName(point), path.c_str());
        std::fflush(m_file);
    }

  private:
    std::FILE* m_file = nullptr;
    std::mutex m_mutex;
};

void SetInjectedError(FaultPoint point, int chosen) {
    if (chosen != 0) {
        errno = chosen;
        return;
    }
    errno = (point == FaultPoint::kWrite || point == FaultPoint::kOpenWrite) ? ENOSPC : EIO;
}

}  // namespace

const char* FaultPointName(FaultPoint point) {
    switch (point) {
        case FaultPoint::kWrite:
            return "write";
        case FaultPoint::kOpenWrite:
            return "open-write";
        case FaultPoint::kRename:
            return "rename";
        case FaultPoint::kFlush:
            return "fsync";
        case FaultPoint::kRemove:
            return "remove";
        case FaultPoint::kSyncFolder:
            return "fsync-folder";
        case FaultPoint::kAlloc:
            return "alloc";
    }
    return "?";
}

bool FaultInjected(FaultPoint point, const std::string& path) {
    // Initialised once, even when threads race here; changing the variables afterwards has no
    // effect.
    static const FaultPlan plan = ReadPlan();
    static FaultTrace trace;
    static std::atomic<long> allCalls{0};
    static std::atomic<long> matchingCalls{0};
    if (plan.kind == PlanKind::kNone && !trace.Active()) return false;
    if (point == FaultPoint::kAlloc) {
        // Outside the numbering of file operations: only a planned failure.
        static std::atomic<long> allocCalls{0};
        if (plan.kind != PlanKind::kFail || plan.point != FaultPoint::kAlloc) return false;
        if (!plan.namePart.empty() && path.find(plan.namePart) == std::string::npos) return false;
        return allocCalls.fetch_add(1) + 1 == plan.target;
    }

    // Every call of every point is numbered, so the trace and a kill count alike.
    long n = allCalls.fetch_add(1) + 1;
    if (trace.Active()) trace.Record(n, point, path);
    if (plan.kind == PlanKind::kNone) return false;
    if (plan.kind == PlanKind::kFail && point != plan.point) return false;
    if (!plan.namePart.empty() && path.find(plan.namePart) == std::string::npos) return false;
    // Counted after the filters: with "write:2:idx", writes to a.idx, b.dat and c.idx fail only at
    // the third, the second match. Later calls pass again.
    if (matchingCalls.fetch_add(1) + 1 != plan.target) return false;
    if (plan.kind == PlanKind::kKill) KillThisProcess();
    SetInjectedError(point, plan.error);
    return true;
}

}  // namespace platform
