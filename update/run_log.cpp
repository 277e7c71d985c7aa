#include "update/run_log.h"

#include <ctime>

#include "platform/paths.h"

namespace kelvra {

void CRunLog::Open(const std::string& folder) {
    m_file.Close();
    m_path.clear();
    if (folder.empty()) return;
    const std::string path = platform::JoinFolder(folder, kFileName);
    {
        platform::File old;
        if (old.Open(path, platform::kRead) && old.Length() > kMaxBytes) {
            old.Close();
            platform::RenameOver(path, path + ".1");
        }
    }
    if (!m_file.Open(path, platform::kWrite | platform::kCreate | platform::kAppend)) return;
    m_path = path;
}

void CRunLog::Line(const std::string& text) {
    if (!m_file.IsOpen()) return;
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    if (const std::tm* utc = std::gmtime(&now))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%SZ ", utc);
    // Windows' Notepad wants \r\n; every other reader takes it too.
    const std::string line = stamp + text + "\r\n";
    // A log that cannot be written never fails the run.
    m_file.Write(line.data(), line.size());
}

}  // namespace kelvra
