#include "platform/fault/fault.h"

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
    static const FaultPoint all[] = {
        FaultPoint::kWrite,  FaultPoint::kOpenWrite,  FaultPoint::kRename, FaultPoint::kFlush,
        FaultPoint::kRemove, FaultPoint::kSyncFolder, FaultPoint::kAlloc};
    for (FaultPoint p : all) {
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
    size_t second = rest.find(':');
    plan.target = std::strtol(rest.substr(0, second).c_str(), nullptr, 10);
    if (second != std::string::npos) plan.namePart = rest.substr(second + 1);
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
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fprintf(m_file, "%ld %s %s\n", n, FaultPointName(point), path.c_str());
        std::fflush(m_file);
    }

  private:
    std::FILE* m_file = nullptr;
    std::mutex m_mutex;
};

// The power-cut journal: text lines in one file, written bytes in another.
// Both stay open for the life of the process and every record is flushed to
// the system (not the disk) before the change's caller goes on, so a kill
// loses none of what was done.
class PowerJournal {
  public:
    PowerJournal() {
        const char* path = std::getenv("KELVRA_POWER_JOURNAL");
        if (path == nullptr || *path == '\0') return;
        m_lines = std::fopen(path, "a");
        m_data = std::fopen((std::string(path) + ".data").c_str(), "ab");
        if (m_data != nullptr) {
            std::fseek(m_data, 0, SEEK_END);
            m_dataEnd = static_cast<uint64_t>(std::ftell(m_data));
        }
    }
    ~PowerJournal() {
        if (m_lines != nullptr) std::fclose(m_lines);
        if (m_data != nullptr) std::fclose(m_data);
    }
    PowerJournal(const PowerJournal&) = delete;
    PowerJournal& operator=(const PowerJournal&) = delete;

    bool Active() const { return m_lines != nullptr && m_data != nullptr; }
    // Tab-separated, as no path the updater writes holds a tab (control bytes
    // in names are refused): n, op, offset, length, data offset, path, other.
    void Record(long n, const Change& c) {
        std::lock_guard<std::mutex> lock(m_mutex);
        uint64_t at = 0;
        if (c.bytes != nullptr && c.length > 0) {
            at = m_dataEnd;
            std::fwrite(c.bytes, 1, static_cast<size_t>(c.length), m_data);
            std::fflush(m_data);
            m_dataEnd += c.length;
        }
        std::fprintf(m_lines, "%ld\t%s\t%llu\t%llu\t%llu\t%s\t%s\n", n, c.op,
                     static_cast<unsigned long long>(c.offset),
                     static_cast<unsigned long long>(c.length), static_cast<unsigned long long>(at),
                     c.path.c_str(), c.other.c_str());
        std::fflush(m_lines);
    }

  private:
    std::FILE* m_lines = nullptr;
    std::FILE* m_data = nullptr;
    uint64_t m_dataEnd = 0;
    std::mutex m_mutex;
};

PowerJournal& Journal() {
    static PowerJournal journal;
    return journal;
}

// Calls of every point begun so far, shared by kills, the trace and the journal.
std::atomic<long> g_allCalls{0};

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

namespace {
const FaultPlan& Plan() {
    static const FaultPlan plan = ReadPlan();
    return plan;
}
FaultTrace& Trace() {
    static FaultTrace trace;
    return trace;
}
}  // namespace

bool CallsNumbered() {
    return Plan().kind != PlanKind::kNone || Trace().Active() || JournalActive();
}

bool FileSystemBarrierWithheld() {
    static const bool withheld = [] {
        const char* setting = std::getenv("KELVRA_FAULT_NO_BARRIER");
        return setting != nullptr && std::strcmp(setting, "1") == 0;
    }();
    return withheld;
}

bool FaultInjected(FaultPoint point, const std::string& path) {
    const FaultPlan& plan = Plan();
    FaultTrace& trace = Trace();
    static std::atomic<long> matchingCalls{0};
    if (!CallsNumbered()) return false;
    if (point == FaultPoint::kAlloc) {
        // Outside the numbering of file operations: only a planned failure.
        static std::atomic<long> allocCalls{0};
        if (plan.kind != PlanKind::kFail || plan.point != FaultPoint::kAlloc) return false;
        if (!plan.namePart.empty() && path.find(plan.namePart) == std::string::npos) return false;
        return allocCalls.fetch_add(1) + 1 == plan.target;
    }

    // Every call of every point is numbered, so the trace and a kill count alike.
    long n = g_allCalls.fetch_add(1) + 1;
    if (trace.Active()) trace.Record(n, point, path);
    if (plan.kind == PlanKind::kNone) return false;
    if (plan.kind == PlanKind::kFail && point != plan.point) return false;
    if (!plan.namePart.empty() && path.find(plan.namePart) == std::string::npos) return false;
    if (matchingCalls.fetch_add(1) + 1 != plan.target) return false;
    if (plan.kind == PlanKind::kKill) KillThisProcess();
    SetInjectedError(point, plan.error);
    return true;
}

namespace {
FakeFailure& Fake() {
    static FakeFailure fake;
    return fake;
}
std::atomic<bool> g_fakeSet{false};
}  // namespace

void SetFakeFailure(FakeFailure fake) {
    Fake() = std::move(fake);
    g_fakeSet.store(static_cast<bool>(Fake()));
}

int FakedFailure(FakeCall call, const std::string& path) {
    if (!g_fakeSet.load()) return 0;
    return Fake()(call, path);
}

bool FakesSet() {
    return g_fakeSet.load();
}

bool JournalActive() {
    return Journal().Active();
}

void RecordChange(const Change& change) {
    if (Journal().Active()) Journal().Record(g_allCalls.load(), change);
}

}  // namespace platform
