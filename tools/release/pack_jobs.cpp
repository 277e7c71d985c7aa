#include "tools/release/pack_jobs.h"

#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

namespace pack {

bool RunJobs(const std::vector<size_t>& order, unsigned threads,
             const std::function<bool(size_t)>& job,
             const std::function<void(size_t, bool)>& finished) {
    const size_t count = order.size();
    enum class State { kWaiting, kRunning, kSucceeded, kFailed, kSkipped };
    std::vector<State> states(count, State::kWaiting);
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;
    bool failed = false;
    auto work = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (next < count) {
            const size_t i = order[next++];
            if (failed) {
                states[i] = State::kSkipped;
                changed.notify_all();
                continue;
            }
            states[i] = State::kRunning;
            lock.unlock();
            const bool ok = job(i);
            lock.lock();
            states[i] = ok ? State::kSucceeded : State::kFailed;
            if (!ok) failed = true;
            changed.notify_all();
        }
    };
    const size_t workers = std::min<size_t>(threads == 0 ? 1 : threads, count);
    std::vector<std::thread> running;
    for (size_t t = 0; t < workers; ++t) running.emplace_back(work);
    bool reporting = true;
    for (size_t i = 0; i < count; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock,
                     [&] { return states[i] != State::kWaiting && states[i] != State::kRunning; });
        const State state = states[i];
        lock.unlock();
        // A skipped job ends the reports: the ones after it may be done, but
        // the report has a gap.
        if (state == State::kSkipped) reporting = false;
        if (reporting) finished(i, state == State::kSucceeded);
    }
    for (auto& t : running) t.join();
    return !failed;
}

bool RunJobs(size_t count, unsigned threads, const std::function<bool(size_t)>& job) {
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    return RunJobs(order, threads, job, [](size_t, bool) {});
}

}  // namespace pack
