// A lock and a signal for the project's own threads (the flushers of a step's
// barrier, the block workers). On Windows they are the system's slim lock and
// condition variable: the C++ library's mutex of the Windows tool chain
// (winpthreads) was seen to leave eight threads waiting for a lock that no
// thread held, under Wine. On POSIX they are the C++ library's.
//
// Lock meets the C++ library's lock requirements, so std::lock_guard and
// std::unique_lock hold it; Signal waits with a std::unique_lock<Lock>.
#pragma once

#include <mutex>

#ifndef _WIN32
#include <condition_variable>
#endif

namespace platform {

class Lock {
  public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock();
    bool try_lock();
    void unlock();

  private:
    friend class Signal;
#ifdef _WIN32
    void* m_native = nullptr;  // an SRWLOCK: all zero is its initial state
#else
    std::mutex m_native;
#endif
};

class Signal {
  public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Releases the held lock while it waits; may return without a wake.
    void Wait(std::unique_lock<Lock>& held);
    template <class Predicate>
    void Wait(std::unique_lock<Lock>& held, Predicate done) {
        while (!done()) Wait(held);
    }
    void WakeOne();
    void WakeAll();

  private:
#ifdef _WIN32
    void* m_native = nullptr;  // a CONDITION_VARIABLE: all zero is its initial state
#else
    std::condition_variable m_native;
#endif
};

}  // namespace platform
