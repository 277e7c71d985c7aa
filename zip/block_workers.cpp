#include "zip/block_workers.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#endif

namespace kelvra {
namespace {

// A lock and a signal. On Windows the system's slim lock and condition
// variable: the C++ library's mutex of this tool chain (winpthreads) was seen
// to leave every thread waiting for a lock nobody held when eight threads
// took turns at it under Wine.
#ifdef _WIN32
class Lock {
  public:
    void Acquire() { ::AcquireSRWLockExclusive(&m_lock); }
    bool TryAcquire() { return ::TryAcquireSRWLockExclusive(&m_lock) != 0; }
    void Release() { ::ReleaseSRWLockExclusive(&m_lock); }
    SRWLOCK* Native() { return &m_lock; }

  private:
    SRWLOCK m_lock = SRWLOCK_INIT;
};
class Signal {
  public:
    // Releases lock while it waits; may return without a Wake.
    void Wait(Lock& lock) { ::SleepConditionVariableSRW(&m_signal, lock.Native(), INFINITE, 0); }
    void WakeAll() { ::WakeAllConditionVariable(&m_signal); }

  private:
    CONDITION_VARIABLE m_signal = CONDITION_VARIABLE_INIT;
};
#else
class Lock {
  public:
    void Acquire() { m_lock.lock(); }
    bool TryAcquire() { return m_lock.try_lock(); }
    void Release() { m_lock.unlock(); }
    std::mutex& Native() { return m_lock; }

  private:
    std::mutex m_lock;
};
class Signal {
  public:
    void Wait(Lock& lock) {
        std::unique_lock<std::mutex> held(lock.Native(), std::adopt_lock);
        m_signal.wait(held);
        held.release();
    }
    void WakeAll() { m_signal.notify_all(); }

  private:
    std::condition_variable m_signal;
};
#endif

class Held {
  public:
    explicit Held(Lock& lock) : m_lock(lock) { m_lock.Acquire(); }
    ~Held() { m_lock.Release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

  private:
    Lock& m_lock;
};

struct Job {
    const std::function<void(size_t, size_t)>* task;
    size_t count;
    size_t next = 0;  // the next index to take (the pool's lock held)
};

}  // namespace

struct BlockWorkers::State {
    Lock caller;  // held by the caller whose tasks the pool runs
    Lock lock;    // guards what follows
    Signal wake;  // a job was posted
    Signal idle;  // a worker left a job
    Job* job = nullptr;
    uint64_t generation = 0;
    size_t busy = 0;  // workers inside the posted job

    // The next index of job, or job.count when none is left.
    size_t Take(Job& j) {
        Held held(lock);
        return j.next < j.count ? j.next++ : j.count;
    }
};

BlockWorkers& BlockWorkers::Shared() {
    // Never destroyed: its threads wait for work until the process ends.
    static BlockWorkers* const pool = [] {
        const unsigned cores = std::thread::hardware_concurrency();
        return new BlockWorkers(cores <= 1 ? 0 : std::min<size_t>(cores - 1, 7));
    }();
    return *pool;
}

BlockWorkers::BlockWorkers(size_t threads) : m_state(std::make_unique<State>()) {
    for (size_t i = 0; i < threads; ++i) {
        try {
            std::thread([this, i] { Loop(i + 1); }).detach();
            ++m_workers;
        } catch (const std::system_error&) {
            break;  // the threads made so far serve
        }
    }
}

void BlockWorkers::Run(size_t count, const std::function<void(size_t, size_t)>& task) {
    State& s = *m_state;
    // A second caller meanwhile (two packages read on two threads) does its
    // work alone rather than wait for the pool.
    const bool pool = m_workers > 0 && count > 1 && s.caller.TryAcquire();
    if (!pool) {
        for (size_t i = 0; i < count; ++i) task(i, 0);
        return;
    }
    Job job{&task, count};
    {
        Held held(s.lock);
        s.job = &job;
        ++s.generation;
    }
    s.wake.WakeAll();
    for (size_t i; (i = s.Take(job)) < count;) task(i, 0);
    {
        // A worker counts itself in while the job is posted; once it is taken
        // down none joins, and those inside are waited for.
        Held held(s.lock);
        s.job = nullptr;
        while (s.busy != 0) s.idle.Wait(s.lock);
    }
    s.caller.Release();
}

void BlockWorkers::Loop(size_t worker) {
    State& s = *m_state;
    uint64_t seen = 0;
    s.lock.Acquire();
    for (;;) {
        while (s.generation == seen) s.wake.Wait(s.lock);
        seen = s.generation;
        Job* job = s.job;
        if (job == nullptr) continue;  // woke after the job was done
        ++s.busy;
        s.lock.Release();
        for (size_t i; (i = s.Take(*job)) < job->count;) (*job->task)(i, worker);
        s.lock.Acquire();
        if (--s.busy == 0) s.idle.WakeAll();
    }
}

}  // namespace kelvra
