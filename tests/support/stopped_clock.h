// A clock for platform::Patience where every pause passes at once: a test of
// a 30-second wait takes no time, and says how long the run would have waited.
// Installed for the life of the object.
#pragma once

#include <cstdint>

#include "platform/patience.h"

namespace testsupport {

class StoppedClock : public platform::Patience::Clock {
  public:
    StoppedClock() { platform::Patience::SetClock(this); }
    ~StoppedClock() override { platform::Patience::SetClock(nullptr); }
    StoppedClock(const StoppedClock&) = delete;
    StoppedClock& operator=(const StoppedClock&) = delete;

    uint64_t NowMs() override { return m_now; }
    void Pause(uint32_t ms) override {
        m_now += ms;
        ++pauses;
    }

    // The time the pauses add up to.
    uint64_t Waited() const { return m_now; }
    int pauses = 0;

  private:
    uint64_t m_now = 0;
};

}  // namespace testsupport
