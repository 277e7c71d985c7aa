#include "zip/zip_paths.h"

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/filemeta.h"
#include "platform/paths.h"

namespace kelvra {
namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The parts of a path as the C library's path splitter gives them: drive
// ("C:"), folder (up to and including the last separator), name and extension.
struct PathParts {
    std::string drive;
    std::string folder;
    std::string name;  // with the extension
};

bool HasDrive(const std::string& path) {
    if (path.size() < 2 || path[1] != ':') return false;
    char c = path[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

PathParts Split(const std::string& path) {
    PathParts parts;
    size_t start = HasDrive(path) ? 2 : 0;
    parts.drive = path.substr(0, start);
    // Walk whole characters: the second byte of a double-byte character may be 0x5C.
    const unsigned codePage = platform::ActiveCodePage();
    const char* begin = path.data();
    const char* end = begin + path.size();
    size_t folderEnd = start;
    for (const char* p = begin + start; p < end;) {
        size_t n = platform::CharLength(p, end, codePage);
        if (n == 1 && IsSeparator(*p)) folderEnd = static_cast<size_t>(p - begin) + 1;
        p += n;
    }
    parts.folder = path.substr(start, folderEnd - start);
    parts.name = path.substr(folderEnd);
    return parts;
}

// A component that Windows reads as the parent folder: "..", and the same with
// further dots or spaces ("...", ".. "), which the system trims away.
bool IsParentReference(const std::string& component) {
    int dots = 0;
    for (char c : component) {
        if (c == '.') {
            ++dots;
        } else if (c != ' ') {
            return false;
        }
    }
    return dots >= 2;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
    PathParts parts = Split(path);
    return parts.drive + parts.folder;
}

std::string RelativeEntryPath(const std::string& path) {
    PathParts parts = Split(path);
    size_t lead = 0;
    while (lead < parts.folder.size() && IsSeparator(parts.folder[lead])) ++lead;
    return parts.folder.substr(lead) + parts.name;
}

std::string EntryFileName(const std::string& path) {
    return Split(path).name;
}

std::string TrimTrailingSeparators(const std::string& path) {
    const unsigned codePage = platform::ActiveCodePage();
    const char* begin = path.data();
    const char* end = begin + path.size();
    size_t keep = 0;
    for (const char* p = begin; p < end;) {
        size_t n = platform::CharLength(p, end, codePage);
        if (!(n == 1 && IsSeparator(*p))) keep = static_cast<size_t>(p - begin) + n;
        p += n;
    }
    return path.substr(0, keep);
}

bool LeavesTargetFolder(const std::string& name) {
    if (name.empty()) return false;
    if (IsSeparator(name[0]) || HasDrive(name)) return true;
    // A ':' names a drive ("x\C:y" is still read as one by some calls) or a
    // stream of another file on Windows; no package file has one (it is never
    // the second byte of a double-byte character).
    if (name.find(':') != std::string::npos) return true;
    const unsigned codePage = platform::ActiveCodePage();
    const char* begin = name.data();
    const char* end = begin + name.size();
    std::string component;
    for (const char* p = begin; p < end;) {
        size_t n = platform::CharLength(p, end, codePage);
        if (n == 1 && IsSeparator(*p)) {
            if (IsParentReference(component)) return true;
            component.clear();
        } else {
            component.append(p, n);
        }
        p += n;
    }
    return IsParentReference(component);
}

bool HasControlByte(const std::string& name) {
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return true;
    }
    return false;
}

bool EntryDiskNames(const std::string& relative, std::vector<std::string>* names) {
    names->clear();
    const unsigned codePage = platform::ActiveCodePage();
    const char* begin = relative.data();
    const char* end = begin + relative.size();
    std::string part;
    auto take = [&]() {
        const std::string whole = std::move(part);
        part.clear();
        if (whole.empty() || whole == ".") return true;
        std::string name;
        if (!platform::DiskName(whole, &name)) return false;
        names->push_back(std::move(name));
        return true;
    };
    for (const char* p = begin; p < end;) {
        const size_t n = platform::CharLength(p, end, codePage);
        if (n == 1 && IsSeparator(*p)) {
            if (!take()) return false;
        } else {
            part.append(p, n);
        }
        p += n;
    }
    return take();
}

bool CreateFolderPath(const std::string& path) {
    std::string folder = TrimTrailingSeparators(path);
    // A bare drive, the root or an empty text needs nothing.
    if (folder == DirectoryOf(folder) || ProbePath(folder) == -1) return true;
    if (!CreateFolderPath(DirectoryOf(folder))) return false;
    // Fails when a file of that name is in the way.
    return platform::MakeDirectory(platform::DiskPath(folder));
}

int ProbePath(const std::string& path) {
    const std::string disk = platform::DiskPath(path);
    if (platform::IsDirectory(disk)) return -1;
    if (platform::FileExists(disk)) return 1;
    // A drive root is not found as a name; entering it tells.
    return platform::CanEnterFolder(disk) ? -1 : 0;
}

bool CanEnterFolder(const std::string& path) {
    return platform::CanEnterFolder(platform::DiskPath(path));
}

}  // namespace kelvra
