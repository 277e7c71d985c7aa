#include "zip/block_workers.h"

#include <algorithm>
#include <system_error>

namespace kelvra {

BlockWorkers& BlockWorkers::Shared() {
    // Never destroyed: its threads wait for work until the process ends.
    static BlockWorkers* const pool = [] {
        const unsigned cores = std::thread::hardware_concurrency();
        return new BlockWorkers(cores <= 1 ? 0 : std::min<size_t>(cores - 1, 7));
    }();
    return *pool;
}

BlockWorkers::BlockWorkers(size_t threads) {
    for (size_t i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this, i] { Loop(i + 1); });
        } catch (const std::system_error&) {
            break;  // the threads made so far serve
        }
    }
    for (std::thread& t : m_threads) t.detach();
}

size_t BlockWorkers::Take(Job& job) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return job.next < job.count ? job.next++ : job.count;
}

void BlockWorkers::Run(size_t count, const std::function<void(size_t, size_t)>& task) {
    // A second caller meanwhile (two packages read on two threads) does its
    // work alone rather than wait for the pool.
    std::unique_lock<std::mutex> caller(m_caller, std::try_to_lock);
    if (m_threads.empty() || count <= 1 || !caller.owns_lock()) {
        for (size_t i = 0; i < count; ++i) task(i, 0);
        return;
    }
    Job job{&task, count};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_job = &job;
        ++m_generation;
    }
    m_wake.notify_all();
    for (size_t i; (i = Take(job)) < count;) task(i, 0);
    // A worker counts itself in while the job is posted; once it is taken
    // down none joins, and those inside are waited for.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_job = nullptr;
    m_idle.wait(lock, [this] { return m_busy == 0; });
}

void BlockWorkers::Loop(size_t worker) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_generation != seen; });
        seen = m_generation;
        Job* job = m_job;
        if (job == nullptr) continue;  // woke after the job was done
        ++m_busy;
        lock.unlock();
        for (size_t i; (i = Take(*job)) < job->count;) (*job->task)(i, worker);
        lock.lock();
        if (--m_busy == 0) m_idle.notify_all();
    }
}

}  // namespace kelvra
