/*
 * Holds the parts of File that need no system call of their own, and the naming and cleanup of
 * temporary files. Reads and writes pass a null offset for the file position or a pointer for a
 * given place. TemporaryPathFor builds names that IsLeftoverTemporary must recognise in a later
 * run, so the two have to change together. Cleanup goes by name alone: a matching file is removed
 * whichever process number it carries.
 */
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace platform {

File::~File() {
    Close();
}

File::File(File&& other) noexcept
    : m_handle(other.m_handle), m_path(std::move(other.m_path)), m_lastError(other.m_lastError) {
    // The handle has one owner; left in other, it would be closed a second time by other's
    // destructor.
    other.m_handle = kNoHandle;
}

File& File::operator=(File&& other) noexcept {
    // Moving a file onto itself must do nothing, as Close would end the very handle about to be
    // taken.
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        m_path = std::move(other.m_path);
        m_lastError = other.m_lastError;
        other.m_handle = kNoHandle;
    }
    return *this;
}

void File::Adopt(NativeHandle handle, const std::string& path) {
    // From here on this object owns the new handle, and the destructor closes it.
    Close();
    m_handle = handle;
    m_path = path;
    m_lastError = 0;
}

// Both systems' reads and writes, at the file position or at an offset, run
// through the one loop of each system's file.
int64_t File::Read(void* buffer, size_t count) {
    return ReadLoop(buffer, count, nullptr);
}

int64_t File::ReadAt(uint64_t offset, void* buffer, size_t count) {
    return ReadLoop(buffer, count, &offset);
}

bool File::Write(const void* buffer, size_t count) {
    return WriteLoop(buffer, count, nullptr);
}

bool File::WriteAt(uint64_t offset, const void* buffer, size_t count) {
    return WriteLoop(buffer, count, &offset);
}

kelvra::Status IoError(const std::string& path, const std::string& what, int error) {
    return kelvra::Status::IoError(path, what, ErrorText(error));
}

std::string ParentFolder(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return std::string();
    // "/a.txt" gives "/", since an empty result means that the path has no folder part.
    if (cut == 0) return path.substr(0, 1);
    return path.substr(0, cut);
}

namespace {

// The longest file name most file systems (and Windows) take.
constexpr size_t kMaxNameBytes = 255;

std::string NameHash(const std::string& name) {
    // FNV-1a: stable across runs and builds, so a later run finds the
    // leftovers of an earlier one by the same name.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Filled from the right, low four bits first, so the text reads as the usual hexadecimal
    // number with its leading zeros kept.
    for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<size_t>(i)] = kDigits[hash & 15];
    return text;
}

bool IsDigits(const std::string& text, size_t begin, size_t end) {
    if (begin >= end) return false;
    for (size_t i = begin; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// candidate == stem + ".<digits>.<digits>.tmp"
bool IsTemporaryOf(const std::string& candidate, const std::string& stem) {
    const std::string suffix = ".tmp";
    // Past this check the candidate is long enough for the index and the two compares below, and
    // begin never exceeds end.
    if (candidate.size() <= stem.size() + 1 + suffix.size()) return false;
    if (candidate.compare(0, stem.size(), stem) != 0 || candidate[stem.size()] != '.') return false;
    if (candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const size_t begin = stem.size() + 1;
    const size_t end = candidate.size() - suffix.size();
    const size_t dot = candidate.find('.', begin);
    // Without a second number the dot found is the suffix's own, at end, and the test fails: for
    // stem "a", "a.7.tmp" is refused and "a.7.0.tmp" accepted.
    return dot < end && IsDigits(candidate, begin, dot) && IsDigits(candidate, dot + 1, end);
}

bool IsLeftoverTemporary(const std::string& candidate, const std::string& name) {
    // Both forms are tried because the numbers' length helps choose between them: a 245-byte name
    // fits with ".1.0.tmp" (253) but is hashed with ".12345.0.tmp" (257).
    return IsTemporaryOf(candidate, name) || IsTemporaryOf(candidate, "~" + NameHash(name));
}

}  // namespace

std::string TemporaryPathFor(const std::string& path, unsigned long process, unsigned counter) {
    const size_t cut = path.find_last_of("/\\");
    const size_t nameStart = cut == std::string::npos ? 0 : cut + 1;
    const std::string name = path.substr(nameStart);
    const std::string suffix =
        "." + std::to_string(process) + "." + std::to_string(counter) + ".tmp";
    // The limit applies to the name alone, not to the folders before it.
    if (name.size() + suffix.size() <= kMaxNameBytes) return path + suffix;
    return path.substr(0, nameStart) + "~" + NameHash(name) + suffix;
}

namespace {

bool EndsWithTmp(const std::string& name) {
    static const std::string kSuffix = ".tmp";
    return name.size() > kSuffix.size() &&
           name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

}  // namespace

std::vector<std::string> ListTemporaryNames(const std::string& folder) {
    std::vector<std::string> names;
    for (std::string& name : ListFiles(folder)) {
        if (EndsWithTmp(name)) names.push_back(std::move(name));
    }
    return names;
}

void RemoveLeftoverTemporaries(const std::string& path, std::vector<std::string>* temporaryNames) {
    const std::string folder = ParentFolder(path);
    const size_t cut = path.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const char separator = cut == std::string::npos ? '/' : path[cut];
    // Keeps the path's own separator and adds none after a root: "/a.txt" gives "/", "d/a.txt"
    // gives "d/".
    const std::string prefix =
        folder.empty()
            ? std::string()
            : (folder.size() == 1 && folder[0] == separator ? folder : folder + separator);
    auto& names = *temporaryNames;
    for (size_t i = 0; i < names.size();) {
        if (IsLeftoverTemporary(names[i], name)) {
            RemoveFile(prefix + names[i]);
            // The last name fills the gap, so removal shifts nothing but the listing loses its
            // order; i stays put because the name moved in is still unchecked. The entry goes even
            // if RemoveFile failed.
            names[i] = std::move(names.back());
            names.pop_back();
        } else {
            ++i;
        }
    }
}

void RemoveLeftoverTemporaries(const std::string& path) {
    std::vector<std::string> names = ListTemporaryNames(ParentFolder(path));
    RemoveLeftoverTemporaries(path, &names);
}

}  // namespace platform
