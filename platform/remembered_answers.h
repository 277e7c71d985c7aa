// What the system answered once and will answer again for the rest of the
// process (a volume without some call, a right the process lacks), kept so
// that the call is not made again at every step. Shared by the run's threads.
// An empty key is never remembered: the caller could not tell what the
// answer belongs to.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace platform {

class RememberedAnswers {
  public:
    bool Has(const std::string& key) {
        if (key.empty()) return false;
        std::lock_guard<std::mutex> held(m_mutex);
        return m_keys.count(key) != 0;
    }
    void Note(const std::string& key) {
        if (key.empty()) return;
        std::lock_guard<std::mutex> held(m_mutex);
        m_keys.insert(key);
    }

  private:
    std::mutex m_mutex;
    std::set<std::string> m_keys;
};

}  // namespace platform
