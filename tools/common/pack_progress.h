// How long work reports itself. On a terminal one line is redrawn in place
// with bytes done, rate and time left; into a pipe or file (a CI log) whole
// lines are written as the work passes each tenth, so the log shows it as it
// happens; work of a few megabytes shows nothing. --quiet silences both;
// errors and warnings still go to stderr.
#pragma once

#include <cstdint>
#include <string>

namespace pack {

enum class OutputMode { kNormal, kQuiet };

// Set once by main from --quiet (which every command takes).
void SetOutputMode(OutputMode mode);
bool Quiet();

// One piece of long work at a time: a scope names it and gives the bytes it
// will move, the byte loops below it call Advance, and leaving the scope
// (done or failed) finishes the line. A scope inside another (the archive
// written for one package of a release) adds nothing: the outer one counts.
// Scopes and Advance may be used from several threads: an inner scope on
// another thread also adds nothing while the outer one lives.
class ProgressScope {
  public:
    ProgressScope(const std::string& what, uint64_t totalBytes);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
};

namespace Progress {
void Advance(uint64_t bytes);
}

// "412.0 MB", "3.5 KB", "17 bytes": sizes as people read them.
std::string HumanBytes(uint64_t bytes);
// "1 entry", "3 entries": a count with its noun.
std::string Counted(uint64_t count, const char* one, const char* many);
// "1:05" or "2:03:04": a duration in seconds.
std::string HumanSeconds(uint64_t seconds);

}  // namespace pack
