// A fake of failing system calls (platform/fault/fault.h FakeFailure) for the
// life of the object, with every call it was asked about recorded. The calls
// may come from several threads (a barrier's flushers): the record is locked,
// the answer function is not (it may itself make calls that ask the fake)
// and must be safe to call from them.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fault/fault.h"

namespace testsupport {

class FakedCalls {
  public:
    // answer: the error for a call (0: the call goes to the system).
    explicit FakedCalls(std::function<int(platform::FakeCall, const std::string&)> answer)
        : m_answer(std::move(answer)) {
        platform::SetFakeFailure([this](platform::FakeCall call, const std::string& path) {
            {
                std::lock_guard<std::mutex> held(m_mutex);
                calls.push_back({call, path});
            }
            return m_answer(call, path);
        });
    }
    ~FakedCalls() { platform::SetFakeFailure(nullptr); }
    FakedCalls(const FakedCalls&) = delete;
    FakedCalls& operator=(const FakedCalls&) = delete;

    // How many calls of this kind were asked about.
    int Count(platform::FakeCall call) const {
        std::lock_guard<std::mutex> held(m_mutex);
        int n = 0;
        for (const auto& c : calls) n += c.call == call;
        return n;
    }

    struct Call {
        platform::FakeCall call;
        std::string path;
    };
    std::vector<Call> calls;

  private:
    std::function<int(platform::FakeCall, const std::string&)> m_answer;
    mutable std::mutex m_mutex;
};

}  // namespace testsupport
