// Waiting out another program that holds a file for a moment. On Windows a
// virus scanner, an indexer or a sync client opens a file right after it was
// written (or when it is about to be read) and keeps it for seconds, and
// while it does the file cannot be opened, renamed over or replaced: the call
// fails with a sharing violation, a lock violation or "access denied". Tools
// that replace files wait such holds out for 30 to 60 seconds; so does every
// open and replacement inside the game folder, through this one rule.
//
// The waits of a run are bounded together: once one has waited its whole
// budget in vain (a file that never lets go: a real access list, Controlled
// Folder Access), the later ones of that run give up at their first failure,
// so that a folder of denied files ends the step after one budget, not after
// one per file. A cancel ends a wait at its next pause.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

class Patience {
  public:
    // Passing time; a test puts in one where the pauses pass at once.
    class Clock {
      public:
        virtual ~Clock() = default;
        virtual uint64_t NowMs() = 0;
        virtual void Pause(uint32_t ms) = 0;
    };

    static constexpr uint32_t kBudgetMs = 30000;
    static constexpr uint32_t kFirstPauseMs = 10;
    // The pauses double up to this, so a cancel is seen within it.
    static constexpr uint32_t kLongestPauseMs = 250;

    // The budget starts now.
    Patience();
    // After a try that failed because another program holds the file: pauses
    // and says true while the budget lasts. False, without a pause, when the
    // budget is spent, the run was cancelled, or an earlier wait of this run
    // waited its whole budget: the caller gives up with the error it has.
    bool WaitAgain();

    // The clock of every wait (null: the system's steady clock and sleep).
    static void SetClock(Clock* clock);

  private:
    uint64_t m_start = 0;
    uint32_t m_pause = kFirstPauseMs;
};

// The run's waits on this thread, while it lives: they end when cancelled()
// says so, and share the rule that one spent budget ends the patience of the
// rest. Without one a wait has only its own budget.
class PatienceScope {
  public:
    explicit PatienceScope(std::function<bool()> cancelled);
    ~PatienceScope();
    PatienceScope(const PatienceScope&) = delete;
    PatienceScope& operator=(const PatienceScope&) = delete;

    // True once a wait in this scope has spent its whole budget.
    bool Spent() const { return m_spent; }

  private:
    friend class Patience;
    std::function<bool()> m_cancelled;
    bool m_spent = false;
    PatienceScope* m_outer = nullptr;
};

// True when error (LastError()) says that another program holds the file for
// now: the one case a wait can mend. Always false on POSIX, where an open
// file can be opened, renamed over and removed by others.
bool IsHeldByAnother(int error);

}  // namespace platform
