#include "platform/step_barrier.h"

#include "platform/barrier.h"
#include "platform/fault/fault.h"

namespace platform {

bool StepBarrier::CoversEveryFile() {
    return HasFileSystemBarrier();
}

StepBarrier::~StepBarrier() {
    Drop();
    {
        std::lock_guard<Lock> held(m_mutex);
        m_ending = true;
    }
    m_work.WakeAll();
    for (std::thread& t : m_flushers) t.join();
}

void StepBarrier::Keep(File&& file, const std::string& name) {
    if (CoversEveryFile() || !file.IsOpen()) {
        file.Close();
        return;
    }
    std::string shown = name.empty() ? file.Path() : name;
    Kept kept{std::move(file), std::move(shown), 0};
    std::unique_lock<Lock> lock(m_mutex);
    kept.order = ++m_handedIn;
    // Where the harness numbers calls, the flushes wait for Pass and run
    // there in the order the files came, so that a number names the same
    // call in every run; any order is one the flushes side by side may take.
    if (CallsNumbered()) {
        m_queue.push_back(std::move(kept));
        return;
    }
    m_idle.Wait(lock, [&] { return m_queue.size() + m_flushing < kMaxKept; });
    m_queue.push_back(std::move(kept));
    if (m_waiting == 0 && m_flushers.size() < kMaxFlushers) {
        m_flushers.emplace_back([this] { Flusher(); });
    } else {
        m_work.WakeOne();
    }
}

void StepBarrier::Flusher() {
    std::unique_lock<Lock> lock(m_mutex);
    for (;;) {
        ++m_waiting;
        m_work.Wait(lock, [&] { return m_ending || !m_queue.empty(); });
        --m_waiting;
        if (m_queue.empty()) return;  // the end
        Kept kept = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_flushing;
        lock.unlock();
        FlushOne(kept);
        lock.lock();
        --m_flushing;
        m_idle.WakeAll();
    }
}

void StepBarrier::FlushOne(Kept& kept) {
    const bool flushed = kept.file.Flush();
    const int error = kept.file.LastErrorCode();
    kept.file.Close();
    if (flushed) return;
    std::lock_guard<Lock> held(m_mutex);
    if (m_pending.path.empty() || kept.order < m_pending.order)
        m_pending = Failure{kept.name, error, kept.order};
}

void StepBarrier::WaitIdle(std::unique_lock<Lock>& lock) {
    m_idle.Wait(lock, [&] { return m_flushing == 0 && (m_queue.empty() || m_flushers.empty()); });
}

bool StepBarrier::Pass(const std::string& folder) {
    if (CoversEveryFile()) {
        if (!FileSystemBarrier(folder)) m_pending = Failure{folder, LastError(), 0};
    } else {
        std::unique_lock<Lock> lock(m_mutex);
        // With flushers at work, until they have done all; the files held for
        // the harness are flushed here, in order.
        WaitIdle(lock);
        while (!m_queue.empty()) {
            Kept kept = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            FlushOne(kept);
            lock.lock();
        }
    }
    std::lock_guard<Lock> held(m_mutex);
    m_failed = m_pending;
    m_pending = Failure();
    return m_failed.path.empty();
}

void StepBarrier::Drop() {
    std::unique_lock<Lock> lock(m_mutex);
    for (Kept& kept : m_queue) kept.file.Close();
    m_queue.clear();
    m_idle.Wait(lock, [&] { return m_flushing == 0; });
    m_pending = Failure();
}

}  // namespace platform
