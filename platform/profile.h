// INI ("profile") files with the semantics the update run relies on: section
// and key compared ignoring ASCII case, an empty default, and a write that
// keeps the rest of the file. On Windows these are the system's private
// profile functions; on POSIX our own reader and writer, which replace the
// file atomically (temporary file, flush, rename).
#pragma once

#include <memory>
#include <string>

namespace platform {

class Replacement;

// The value, at most maxChars bytes; empty when the file, section or key is
// missing (the empty default).
std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key, size_t maxChars = 255);
// Writes key=value into section, creating the file, section or key as needed.
// True when the file was written (and, on POSIX, made durable).
bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value);

// WriteProfileString in two halves, for a caller that makes the new file's
// bytes durable with a step's barrier (platform/step_barrier.h) together with
// other work, and only then lets the new file take the old one's name.
// POSIX: Prepare writes the new file beside the old one and hands it to the
// barrier (without one it flushes it); Commit, after the barrier has passed,
// renames it over the old one and syncs the folder. Windows: Prepare only
// remembers the value; Commit is WriteProfileString, the system's own
// writer, which flushes.
class StepBarrier;

class ProfileWrite {
  public:
    ProfileWrite();
    // A prepared write that is never committed leaves the old file as it was.
    ~ProfileWrite();
    ProfileWrite(const ProfileWrite&) = delete;
    ProfileWrite& operator=(const ProfileWrite&) = delete;

    bool Prepare(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value, StepBarrier* barrier = nullptr);
    bool Commit();

  private:
    std::string m_path, m_section, m_key, m_value;
    std::unique_ptr<Replacement> m_replacement;
};

}  // namespace platform
