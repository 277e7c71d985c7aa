// What makes one step's writes durable before the names that make them the
// game's: the files a step extracted, the bodies it copied into data.kvf, its
// new index and its new record are all on the disk once Pass returns, and
// only then may they take their names.
//
// Where the file system has a barrier (platform/barrier.h) Pass is that one
// call and the files handed in are only closed. Elsewhere (Windows, the BSDs,
// macOS) each file handed in is flushed on a thread of the barrier's while the
// step goes on, several side by side, and Pass waits for the last: a disk, and
// Windows' log of the file system, then write many flushes for about the cost
// of one, and the step's own work hides them, where a flush of each file as
// it is written makes the step wait for every one in turn.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/thread_sync.h"

namespace platform {

class StepBarrier {
  public:
    // Files handed in and not yet flushed, at most: Keep waits for a flush to
    // end before it takes one more, so that a package of many thousand files
    // holds no more handles than this.
    static constexpr size_t kMaxKept = 64;
    // Flushes run at once at most.
    static constexpr size_t kMaxFlushers = 8;

    StepBarrier() = default;
    // Files not yet flushed are closed unflushed: their step failed.
    ~StepBarrier();
    StepBarrier(const StepBarrier&) = delete;
    StepBarrier& operator=(const StepBarrier&) = delete;

    // True when Pass alone makes everything durable and the writers keep no
    // file for it (the file system's barrier).
    static bool CoversEveryFile();

    // Takes a written file whose bytes must be durable at Pass; its name may
    // change meanwhile (a replacement's rename). Where the barrier covers
    // every file it is closed at once. name is the file's for a failure's
    // message (default: the path it was opened by).
    void Keep(File&& file, const std::string& name = std::string());
    // Makes durable everything written on the file system that holds folder
    // (CoversEveryFile), or waits until every file handed in is flushed and
    // closed. False on the first failure since the last Pass (in the order
    // the files were handed in); FailedPath() and LastErrorCode() tell which
    // and why.
    bool Pass(const std::string& folder);
    // Closes the files not yet flushed without flushing them: the step ended
    // otherwise. A flush already running is waited for.
    void Drop();

    // The file (or, for the file system's barrier, the folder) whose flush
    // failed the last Pass, and the OS error; empty and 0 after a success.
    const std::string& FailedPath() const { return m_failed.path; }
    int LastErrorCode() const { return m_failed.error; }

  private:
    struct Kept {
        File file;
        std::string name;
        uint64_t order = 0;
    };
    struct Failure {
        std::string path;
        int error = 0;
        uint64_t order = 0;
    };
    void Flusher();
    // Flushes one file and closes it; notes a failure (m_mutex not held).
    void FlushOne(Kept& kept);
    // Until nothing is queued or being flushed (m_mutex held by lock).
    void WaitIdle(std::unique_lock<Lock>& lock);

    Lock m_mutex;
    Signal m_work;  // a file queued, or the end
    Signal m_idle;  // a flush ended
    std::deque<Kept> m_queue;
    size_t m_flushing = 0;
    size_t m_waiting = 0;  // flushers with nothing to do
    bool m_ending = false;
    std::vector<std::thread> m_flushers;
    uint64_t m_handedIn = 0;
    Failure m_pending;  // the first since the last Pass
    Failure m_failed;   // the last Pass's
};

}  // namespace platform
