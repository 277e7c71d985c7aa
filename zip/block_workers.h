// Threads that inflate an entry's blocks beside the thread that reads it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace kelvra {

// A pool made at its first use and kept for the process: a thread started for
// every entry would cost more than it saves (a new thread here often waits
// milliseconds for a core). Run takes part itself, so work goes on even where
// the workers are slow to wake, and returns once every task has ended.
class BlockWorkers {
  public:
    // The process's pool: up to 7 threads besides the caller, fewer on smaller
    // machines, none on one core (Run then does everything itself).
    static BlockWorkers& Shared();

    // Threads besides the caller.
    size_t Workers() const { return m_workers; }
    // Runs task(i, worker) for every i in [0, count): worker is 0 for the
    // calling thread and 1 to Workers() for the pool's, so that a task may
    // keep per-thread state. Tasks must not throw. While one caller's tasks
    // run on the pool, another's run on that caller alone.
    void Run(size_t count, const std::function<void(size_t, size_t)>& task);

  private:
    struct State;  // the pool's lock, signals and posted job (the system's own primitives)

    explicit BlockWorkers(size_t threads);
    void Loop(size_t worker);

    std::unique_ptr<State> m_state;
    size_t m_workers = 0;
};

}  // namespace kelvra
