#include "dataarchive/archive_tree.h"

#include "platform/codepage.h"

namespace kelvra {
namespace {

unsigned char AsciiLower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Length of the component that starts at pos: up to the next separator byte
// that is a character of its own, or to the end of path.
size_t ComponentEnd(std::string_view path, size_t pos, bool slashToo, unsigned codePage) {
    while (pos < path.size()) {
        unsigned char c = static_cast<unsigned char>(path[pos]);
        if (c == '\\' || (slashToo && c == '/')) return pos;
        pos += (platform::IsLeadByte(c, codePage) && pos + 1 < path.size()) ? 2 : 1;
    }
    return path.size();
}

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(static_cast<unsigned char>(a[i])) !=
            AsciiLower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

ArchiveFolder* FindSubfolder(const ArchiveFolder& folder, std::string_view name) {
    for (const auto& sub : folder.subfolders) {
        if (NamesEqual(sub->name, name)) return sub.get();
    }
    return nullptr;
}

ArchiveEntry* FindFile(const ArchiveFolder& folder, std::string_view name) {
    for (const auto& file : folder.files) {
        if (NamesEqual(file->name, name)) return file.get();
    }
    return nullptr;
}

std::unique_ptr<ArchiveEntry> UnlinkEntry(ArchiveFolder& root, std::string_view path,
                                          unsigned codePage) {
    ArchiveFolder* folder = &root;
    size_t start = 0;
    for (;;) {
        size_t end = ComponentEnd(path, start, true, codePage);
        std::string_view component = path.substr(start, end - start);
        if (end == path.size()) {
            for (auto it = folder->files.begin(); it != folder->files.end(); ++it) {
                if (NamesEqual((*it)->name, component)) {
                    std::unique_ptr<ArchiveEntry> entry = std::move(*it);
                    folder->files.erase(it);
                    return entry;
                }
            }
            return nullptr;
        }
        folder = FindSubfolder(*folder, component);
        if (folder == nullptr) return nullptr;
        start = end + 1;
    }
}

ArchiveFolder& InsertEntryAt(ArchiveFolder& root, std::string_view path,
                             std::unique_ptr<ArchiveEntry> entry, unsigned codePage) {
    ArchiveFolder* folder = &root;
    size_t start = 0;
    for (;;) {
        size_t end = ComponentEnd(path, start, false, codePage);
        if (end == path.size()) break;  // the last piece names the file
        std::string_view name = path.substr(start, end - start);
        ArchiveFolder* next = FindSubfolder(*folder, name);
        if (next == nullptr) {
            auto created = std::make_unique<ArchiveFolder>();
            created->name.assign(name);
            next = created.get();
            folder->subfolders.push_back(std::move(created));
        }
        folder = next;
        start = end + 1;
    }
    folder->files.push_back(std::move(entry));
    return *folder;
}

size_t CountFiles(const ArchiveFolder& folder) {
    size_t count = folder.files.size();
    for (const auto& sub : folder.subfolders) count += CountFiles(*sub);
    return count;
}

}  // namespace kelvra
