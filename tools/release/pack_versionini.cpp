#include "tools/release/pack_versionini.h"

#include <vector>

#include "platform/file.h"
#include "tools/common/pack_fs.h"
#include "tools/common/pack_output.h"
#include "tools/common/pack_path.h"

namespace pack {
namespace {

std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(" \t\r") + 1 - begin);
}

// CurrentVersion of [Version]; false when the file has none.
bool CurrentVersion(const std::string& text, std::string* value) {
    bool inSection = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line.front() == '[') {
            inSection = FoldArchivePath(line) == "[version]";
            continue;
        }
        const size_t eq = line.find('=');
        if (inSection && eq != std::string::npos &&
            FoldArchivePath(Trimmed(line.substr(0, eq))) == "currentversion") {
            *value = Trimmed(line.substr(eq + 1));
            return true;
        }
    }
    return false;
}

}  // namespace

std::string VersionIniProblem(const std::string& path, int place) {
    platform::File file;
    if (!file.Open(path, platform::kRead)) {
        return OsError(Shown(path), "cannot be read", file.LastErrorCode());
    }
    std::vector<char> bytes(64 * 1024);
    const int64_t got = file.Read(bytes.data(), bytes.size());
    if (got < 0) return OsError(Shown(path), "cannot be read", file.LastErrorCode());
    std::string value;
    if (!CurrentVersion(std::string(bytes.data(), static_cast<size_t>(got)), &value)) {
        return Shown(path) + ": no CurrentVersion in its [Version] section";
    }
    if (value == std::to_string(place)) return std::string();
    return Shown(path) + ": CurrentVersion=" + Shown(value) +
           ", but the build is given as version " + std::to_string(place) +
           " (the builds go in order, versions 1 to 10: two swapped?)";
}

}  // namespace pack
