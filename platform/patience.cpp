#include "platform/patience.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {

class SteadyClock : public Patience::Clock {
  public:
    uint64_t NowMs() override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    void Pause(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

Patience::Clock* g_clock = nullptr;

Patience::Clock& TheClock() {
    static SteadyClock steady;
    return g_clock != nullptr ? *g_clock : steady;
}

thread_local PatienceScope* t_scope = nullptr;

}  // namespace

void Patience::SetClock(Clock* clock) {
    g_clock = clock;
}

Patience::Patience() : m_start(TheClock().NowMs()) {}

bool Patience::WaitAgain() {
    PatienceScope* scope = t_scope;
    if (scope != nullptr && (scope->m_spent || (scope->m_cancelled && scope->m_cancelled())))
        return false;
    const uint64_t waited = TheClock().NowMs() - m_start;
    if (waited >= kBudgetMs) {
        if (scope != nullptr) scope->m_spent = true;
        return false;
    }
    const uint64_t left = kBudgetMs - waited;
    const uint32_t pause = left < m_pause ? static_cast<uint32_t>(left) : m_pause;
    TheClock().Pause(pause);
    m_pause = m_pause * 2 < kLongestPauseMs ? m_pause * 2 : kLongestPauseMs;
    return true;
}

PatienceScope::PatienceScope(std::function<bool()> cancelled)
    : m_cancelled(std::move(cancelled)), m_outer(t_scope) {
    t_scope = this;
}

PatienceScope::~PatienceScope() {
    t_scope = m_outer;
}

}  // namespace platform
