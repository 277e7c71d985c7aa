// kelvra-delta-bench: the delta library on its own, for bench/delta_apply.sh
// to time and measure beside the zstd tool.
//
//   kelvra-delta-bench make OLD NEW DELTA [LEVEL]
//       writes the .kvdelta that makes NEW from OLD
//   kelvra-delta-bench apply OLD DELTA OUT
//       makes OUT from OLD and DELTA the way the updater does: the delta read
//       in pieces, the old file mapped, the result written frame by frame
//
// Prints one line of JSON: milliseconds, bytes, and the process's peak
// resident memory in KB.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "delta/delta_apply.h"
#include "delta/delta_maker.h"
#include "platform/file.h"
#include "platform/mapped_file.h"

namespace {

using Clock = std::chrono::steady_clock;

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int Make(const std::string& oldPath, const std::string& newPath, const std::string& deltaPath,
         int level) {
    platform::MappedFile from;
    platform::MappedFile to;
    if (!from.Open(oldPath) || !to.Open(newPath)) {
        std::fprintf(stderr, "cannot open %s or %s\n", oldPath.c_str(), newPath.c_str());
        return 1;
    }
    delta::MakeOptions options;
    options.level = level;
    std::vector<uint8_t> bytes;
    const auto start = Clock::now();
    const delta::MakeResult made = delta::MakeDelta(from, to, options, &bytes);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    platform::File out;
    if (made.status != delta::MakeStatus::kMade ||
        !out.Open(deltaPath, platform::kWrite | platform::kCreate | platform::kTruncate) ||
        !out.Write(bytes.data(), bytes.size())) {
        std::fprintf(stderr, "make failed: %s\n", made.message.c_str());
        return 1;
    }
    std::printf("{\"make_ms\": %.1f, \"delta_bytes\": %zu, \"peak_kb\": %ld}\n", ms, bytes.size(),
                PeakKilobytes());
    return 0;
}

int Apply(const std::string& oldPath, const std::string& deltaPath, const std::string& outPath) {
    platform::MappedFile old;
    platform::File in;
    platform::File out;
    if (!old.Open(oldPath) || !in.Open(deltaPath, platform::kRead) ||
        !out.Open(outPath, platform::kWrite | platform::kCreate | platform::kTruncate)) {
        std::fprintf(stderr, "cannot open the files\n");
        return 1;
    }
    const auto start = Clock::now();
    const delta::ApplyResult r =
        delta::ApplyDelta([&](void* b, size_t n) { return in.Read(b, n); }, old,
                          [&](const void* p, size_t n) { return out.Write(p, n); });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (r.status != delta::ApplyStatus::kApplied) {
        std::fprintf(stderr, "apply failed: %s\n", r.message.c_str());
        return 1;
    }
    std::printf("{\"apply_ms\": %.1f, \"target_bytes\": %llu, \"peak_kb\": %ld}\n", ms,
                static_cast<unsigned long long>(r.header.target.size), PeakKilobytes());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make" && (argc == 5 || argc == 6)) {
        return Make(argv[2], argv[3], argv[4], argc == 6 ? std::atoi(argv[5]) : 19);
    }
    if (command == "apply" && argc == 5) return Apply(argv[2], argv[3], argv[4]);
    std::fprintf(stderr,
                 "usage: kelvra-delta-bench make OLD NEW DELTA [LEVEL]\n"
                 "       kelvra-delta-bench apply OLD DELTA OUT\n");
    return 2;
}
