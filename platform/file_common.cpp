#include "platform/file.h"

#include <cctype>

namespace platform {

// Both systems' reads and writes, at the file position or at an offset, run
// through the one loop of each system's file.
int64_t File::Read(void* buffer, size_t count) { return ReadLoop(buffer, count, nullptr); }

int64_t File::ReadAt(uint64_t offset, void* buffer, size_t count) {
    return ReadLoop(buffer, count, &offset);
}

bool File::Write(const void* buffer, size_t count) { return WriteLoop(buffer, count, nullptr); }

bool File::WriteAt(uint64_t offset, const void* buffer, size_t count) {
    return WriteLoop(buffer, count, &offset);
}

std::string ParentFolder(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return std::string();
    if (cut == 0) return path.substr(0, 1);
    return path.substr(0, cut);
}

namespace {

// "<name>.<digits>.<digits>.tmp": the form TemporaryPathBeside gives.
bool IsLeftoverTemporary(const std::string& candidate, const std::string& name) {
    const std::string suffix = ".tmp";
    if (candidate.size() <= name.size() + 1 + suffix.size()) return false;
    if (candidate.compare(0, name.size(), name) != 0 || candidate[name.size()] != '.') return false;
    if (candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    std::string middle = candidate.substr(name.size() + 1, candidate.size() - name.size() - 1 - suffix.size());
    size_t dot = middle.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == middle.size()) return false;
    for (size_t i = 0; i < middle.size(); ++i) {
        if (i != dot && !std::isdigit(static_cast<unsigned char>(middle[i]))) return false;
    }
    return true;
}

}  // namespace

void RemoveLeftoverTemporaries(const std::string& path) {
    const std::string folder = ParentFolder(path);
    const size_t cut = path.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const char separator = cut == std::string::npos ? '/' : path[cut];
    for (const std::string& candidate : ListFiles(folder)) {
        if (IsLeftoverTemporary(candidate, name)) {
            RemoveFile(folder.empty() ? candidate
                                      : (folder.size() == 1 && folder[0] == separator ? folder : folder + separator) +
                                            candidate);
        }
    }
}

}  // namespace platform
