// The cooperative stop: set by the front end (Cancel, Ctrl-C, closing the
// window), polled by the run, the package extraction and the entry writer.
// Once set it stays set.
#pragma once

#include <atomic>

namespace base {

class CancelSignal {
  public:
    void Set() { m_set.store(true, std::memory_order_release); }
    bool IsSet() const { return m_set.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> m_set{false};
};

}  // namespace base
