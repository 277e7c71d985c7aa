#include "tools/common/pack_progress.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#ifdef _WIN32
#include <io.h>
#define KELVRA_ISATTY _isatty
#define KELVRA_FILENO _fileno
#else
#include <unistd.h>
#define KELVRA_ISATTY isatty
#define KELVRA_FILENO fileno
#endif

namespace pack {
namespace {

using Clock = std::chrono::steady_clock;

// Work smaller than this shows no progress: it is over before a line could
// tell anything, and lines for a job of a few kilobytes only bury the report.
constexpr uint64_t kTinyWork = 4u << 20;

OutputMode g_mode = OutputMode::kNormal;
// The release makes several packages at once, each reporting from its own
// thread into the one line the outermost scope keeps.
std::mutex g_lock;
int g_depth = 0;

struct State {
    bool active = false;
    bool terminal = false;
    std::string what;
    uint64_t total = 0;
    uint64_t done = 0;
    int tenthsShown = 0;
    size_t lastWidth = 0;
    Clock::time_point start, lastDraw;
};
State g_state;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string Line(const State& s, Clock::time_point now) {
    const double elapsed = Seconds(s.start, now);
    const double rate = elapsed > 0.05 ? static_cast<double>(s.done) / elapsed : 0.0;
    std::string line = s.what + ": " + HumanBytes(s.done) + " of " + HumanBytes(s.total);
    if (s.total > 0) {
        line += " (" + std::to_string(s.done * 100 / s.total) + "%)";
    }
    if (rate > 0) {
        line += ", " + HumanBytes(static_cast<uint64_t>(rate)) + "/s";
        if (s.done < s.total) {
            const double left = static_cast<double>(s.total - s.done) / rate;
            line += ", " + HumanSeconds(static_cast<uint64_t>(left + 0.5)) + " left";
        }
    }
    return line;
}

void Draw(State& s, Clock::time_point now) {
    std::string line = Line(s, now);
    const size_t width = line.size();
    // Blank out what a longer previous line left behind.
    if (width < s.lastWidth) line.append(s.lastWidth - width, ' ');
    s.lastWidth = width;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    s.lastDraw = now;
}

void Begin(const std::string& what, uint64_t totalBytes) {
    if (Quiet() || totalBytes < kTinyWork) return;
    State& s = g_state;
    s = State();
    s.active = true;
    s.terminal = KELVRA_ISATTY(KELVRA_FILENO(stderr)) != 0;
    s.what = what;
    s.total = totalBytes;
    s.start = s.lastDraw = Clock::now();
    if (s.terminal) Draw(s, s.start);
}

void End() {
    State& s = g_state;
    if (!s.active) return;
    s.active = false;
    if (s.terminal) {
        Draw(s, Clock::now());
        std::fputc('\n', stderr);
    } else if (s.total > 0 && s.done > 0) {
        std::fprintf(stderr, "%s\n", Line(s, Clock::now()).c_str());
    }
    std::fflush(stderr);
}

}  // namespace

void SetOutputMode(OutputMode mode) {
    g_mode = mode;
}
bool Quiet() {
    return g_mode == OutputMode::kQuiet;
}

ProgressScope::ProgressScope(const std::string& what, uint64_t totalBytes) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_depth++ == 0) Begin(what, totalBytes);
}

ProgressScope::~ProgressScope() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (--g_depth == 0) End();
}

void Progress::Advance(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(g_lock);
    State& s = g_state;
    if (!s.active) return;
    s.done += bytes;
    if (s.terminal) {
        const Clock::time_point now = Clock::now();
        // A few redraws a second are enough for the eye and cost nothing.
        if (Seconds(s.lastDraw, now) >= 0.2) Draw(s, now);
        return;
    }
    if (s.total == 0) return;
    const int tenths = static_cast<int>(s.done * 10 / s.total);
    if (tenths > s.tenthsShown && tenths < 10) {
        s.tenthsShown = tenths;
        std::fprintf(stderr, "%s\n", Line(s, Clock::now()).c_str());
        std::fflush(stderr);
    }
}

std::string HumanBytes(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string Counted(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string HumanSeconds(uint64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(
            text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
            static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
    }
    return text;
}

}  // namespace pack
