// Threads that inflate an entry's blocks beside the thread that reads it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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
    size_t Workers() const { return m_threads.size(); }
    // Runs task(i, worker) for every i in [0, count): worker is 0 for the
    // calling thread and 1 to Workers() for the pool's, so that a task may
    // keep per-thread state. Tasks must not throw. While one caller's tasks
    // run on the pool, another's run on that caller alone.
    void Run(size_t count, const std::function<void(size_t, size_t)>& task);

  private:
    struct Job {
        const std::function<void(size_t, size_t)>* task;
        size_t count;
        size_t next = 0;  // the next index to take (m_mutex held)
    };

    explicit BlockWorkers(size_t threads);
    void Loop(size_t worker);
    // The next index of job, or job.count when none is left.
    size_t Take(Job& job);

    std::mutex m_caller;  // held by the caller whose tasks the pool runs
    std::mutex m_mutex;
    std::condition_variable m_wake;  // a job was posted
    std::condition_variable m_idle;  // a worker left a job
    Job* m_job = nullptr;
    uint64_t m_generation = 0;
    size_t m_busy = 0;  // workers inside the posted job
    std::vector<std::thread> m_threads;
};

}  // namespace kelvra
