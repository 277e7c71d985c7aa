#include "platform/thread_sync.h"

namespace platform {

void Lock::lock() {
    m_native.lock();
}

bool Lock::try_lock() {
    return m_native.try_lock();
}

void Lock::unlock() {
    m_native.unlock();
}

void Signal::Wait(std::unique_lock<Lock>& held) {
    // The held lock's own mutex, held already: the wait releases and takes it back.
    std::unique_lock<std::mutex> native(held.mutex()->m_native, std::adopt_lock);
    m_native.wait(native);
    native.release();
}

void Signal::WakeOne() {
    m_native.notify_one();
}

void Signal::WakeAll() {
    m_native.notify_all();
}

}  // namespace platform
