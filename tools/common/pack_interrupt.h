// An interrupted kelvra-pack leaves nothing behind. Work folders and
// temporary files are registered while they exist; on Ctrl-C or SIGTERM they
// are removed before the process ends, and nothing new is made meanwhile.
#pragma once

#include <mutex>
#include <string>

namespace pack {

// Called once by main, before any other thread starts.
void RemoveWorkOnInterrupt();

// Registers path (a file or a folder tree) for removal on an interrupt for as
// long as it lives.
class InterruptCleanup {
  public:
    InterruptCleanup() = default;
    explicit InterruptCleanup(const std::string& path) { Register(path); }
    ~InterruptCleanup() { Unregister(); }
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

    void Register(const std::string& path);
    // What is there now is kept (put in place, or removed by its owner).
    void Unregister();

  private:
    std::string m_path;
};

// Held while a file or folder is made or renamed, so that the cleanup never
// races a creation: an interrupt waits for the one under way, and once it has
// come a new gate waits until the process has ended.
class CreationGate {
  public:
    CreationGate();

  private:
    std::unique_lock<std::recursive_mutex> m_lock;
};

// Removes what dead runs left beside target, a file or folder kelvra-pack
// replaces: "<target>.<process>.<n>.tmp" whose process no longer runs. The
// temporaries of runs still going are passed over.
void RemoveLeftoversOfDeadRuns(const std::string& target);

}  // namespace pack
