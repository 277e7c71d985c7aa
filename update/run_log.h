// The run's log, for the player who was told only a status code and for the
// support staff they ask: each step, each failure with the path and the
// system's own text for the error, and how the run ended. It is appended to
// update.log in a folder the front end names (platform::LogFolder(): on
// Windows %LOCALAPPDATA%\Kelvra, which the player reaches by typing
// %LOCALAPPDATA%\Kelvra into Explorer, and which is the user's own whatever
// folder the game or the updater is in). It stays small: a log that has grown
// past kMaxBytes when a run starts is moved to update.log.1 (replacing the
// one before), so at most two are kept.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace kelvra {

class CRunLog {
  public:
    static constexpr const char* kFileName = "update.log";
    static constexpr int64_t kMaxBytes = 256 * 1024;

    // Opens (or starts) the log in folder. Without a folder, or where it
    // cannot be written, nothing is logged and the run goes on.
    void Open(const std::string& folder);
    bool IsOpen() const { return m_file.IsOpen(); }
    const std::string& Path() const { return m_path; }
    // One line, after the time (UTC).
    void Line(const std::string& text);

  private:
    platform::File m_file;
    std::string m_path;
};

}  // namespace kelvra
