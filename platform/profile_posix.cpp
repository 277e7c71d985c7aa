// INI files on POSIX: the shared reader and writer (profile_text.h), whose
// rules copy the Windows private-profile functions. The new file replaces the
// old one atomically, so a crash leaves the old or the new Version.ini, never
// a torn one.
#include <sys/stat.h>

#include <string>

#include "platform/file.h"
#include "platform/profile.h"
#include "platform/profile_text.h"
#include "platform/replace.h"

namespace platform {

std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key, size_t maxChars) {
    std::string text;
    bool missing = false;
    if (!ReadProfileFile(path, &text, &missing)) return std::string();
    return ProfileValue(text, section, key, maxChars);
}

namespace {

// The new file, written beside path and closed (flushed), or handed to a
// step's barrier.
bool WriteReplacement(const std::string& path, const std::string& section, const std::string& key,
                      const std::string& value, StepBarrier* barrier, Replacement* replacement) {
    std::string text;
    bool missing = false;
    if (!ReadProfileFile(path, &text, &missing) && !missing) return false;
    const std::string out = ProfileWithValue(text, section, key, value);

    // The replacement keeps the old file's permissions.
    struct stat st;
    bool keepMode = !missing && ::stat(path.c_str(), &st) == 0;

    if (!replacement->Create(path)) return false;
    if (!replacement->file().Write(out.data(), out.size())) return false;
    if (keepMode && ::chmod(replacement->TemporaryPath().c_str(), st.st_mode & 07777) != 0) {
        return false;
    }
    replacement->FlushAt(barrier);
    return replacement->FinishWriting();
}

}  // namespace

bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value) {
    Replacement replacement;
    return WriteReplacement(path, section, key, value, nullptr, &replacement) &&
           replacement.Commit();
}

ProfileWrite::ProfileWrite() = default;
ProfileWrite::~ProfileWrite() = default;

bool ProfileWrite::Prepare(const std::string& path, const std::string& section,
                           const std::string& key, const std::string& value, StepBarrier* barrier) {
    m_replacement = std::make_unique<Replacement>();
    return WriteReplacement(path, section, key, value, barrier, m_replacement.get());
}

bool ProfileWrite::Commit() {
    return m_replacement && m_replacement->Commit();
}

}  // namespace platform
