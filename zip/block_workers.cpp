#include "zip/block_workers.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/thread_sync.h"

namespace kelvra {
namespace {

struct Job {
    const std::function<void(size_t, size_t)>* task;
    size_t count;
    size_t next = 0;  // the next index to take (the pool's lock held)
};

}  // namespace

struct BlockWorkers::State {
    platform::Lock caller;  // held by the caller whose tasks the pool runs
    platform::Lock lock;    // guards what follows
    platform::Signal wake;  // a job was posted
    platform::Signal idle;  // a worker left a job
    Job* job = nullptr;
    uint64_t generation = 0;
    size_t busy = 0;  // workers inside the posted job

    // The next index of job, or job.count when none is left.
    size_t Take(Job& j) {
        std::lock_guard<platform::Lock> held(lock);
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
    std::unique_lock<platform::Lock> caller(s.caller, std::defer_lock);
    if (m_workers == 0 || count <= 1 || !caller.try_lock()) {
        for (size_t i = 0; i < count; ++i) task(i, 0);
        return;
    }
    Job job{&task, count};
    {
        std::lock_guard<platform::Lock> held(s.lock);
        s.job = &job;
        ++s.generation;
    }
    s.wake.WakeAll();
    for (size_t i; (i = s.Take(job)) < count;) task(i, 0);
    // A worker counts itself in while the job is posted; once it is taken
    // down none joins, and those inside are waited for.
    std::unique_lock<platform::Lock> held(s.lock);
    s.job = nullptr;
    s.idle.Wait(held, [&s] { return s.busy == 0; });
}

void BlockWorkers::Loop(size_t worker) {
    State& s = *m_state;
    uint64_t seen = 0;
    std::unique_lock<platform::Lock> held(s.lock);
    for (;;) {
        s.wake.Wait(held, [&] { return s.generation != seen; });
        seen = s.generation;
        Job* job = s.job;
        if (job == nullptr) continue;  // woke after the job was done
        ++s.busy;
        held.unlock();
        for (size_t i; (i = s.Take(*job)) < job->count;) (*job->task)(i, worker);
        held.lock();
        if (--s.busy == 0) s.idle.WakeAll();
    }
}

}  // namespace kelvra
