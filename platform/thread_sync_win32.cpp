#include <windows.h>

#include "platform/thread_sync.h"

namespace platform {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*), "a CONDITION_VARIABLE is one pointer");

}  // namespace

void Lock::lock() {
    ::AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&m_native));
}

bool Lock::try_lock() {
    return ::TryAcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&m_native)) != 0;
}

void Lock::unlock() {
    ::ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&m_native));
}

void Signal::Wait(std::unique_lock<Lock>& held) {
    ::SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(&m_native),
                                reinterpret_cast<SRWLOCK*>(&held.mutex()->m_native), INFINITE, 0);
}

void Signal::WakeOne() {
    ::WakeConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&m_native));
}

void Signal::WakeAll() {
    ::WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&m_native));
}

}  // namespace platform
