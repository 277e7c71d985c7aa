#include "dataarchive/archive_tree.h"

#include "platform/codepage.h"

namespace kelvra {
namespace {

unsigned char AsciiLower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Bytes of the character at pos: 2 for a lead byte with its trail, else 1.
size_t CharBytes(std::string_view s, size_t pos) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    return platform::IsLeadByte(c, kArchiveCodePage) && pos + 1 < s.size() ? 2 : 1;
}

}  // namespace

std::string ShownArchivePath(std::string_view path, size_t most) {
    size_t cut = 0;
    while (cut < path.size() && cut < most) cut += CharBytes(path, cut);
    return platform::Printable(std::string(path.substr(0, cut)), kArchiveCodePage);
}

size_t ArchivePathComponentEnd(std::string_view path, size_t pos, bool slashToo) {
    while (pos < path.size()) {
        unsigned char c = static_cast<unsigned char>(path[pos]);
        if (c == '\\' || (slashToo && c == '/')) return pos;
        pos += CharBytes(path, pos);
    }
    return path.size();
}

bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size();) {
        if (CharBytes(a, i) == 2) {
            // Equal lead bytes make b's a lead byte too; the trail compares as it is.
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            i += 2;
            continue;
        }
        if (AsciiLower(static_cast<unsigned char>(a[i])) !=
            AsciiLower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
        ++i;
    }
    return true;
}

std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (size_t i = 0; i < folded.size();) {
        if (CharBytes(folded, i) == 2) {
            i += 2;
            continue;
        }
        folded[i] = static_cast<char>(AsciiLower(static_cast<unsigned char>(folded[i])));
        ++i;
    }
    return folded;
}

uint32_t FoldedNameHash(std::string_view name) {
    uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a over the folded bytes
    auto mix = [&hash](unsigned char c) { hash = (hash ^ c) * 0x100000001b3u; };
    for (size_t i = 0; i < name.size();) {
        if (CharBytes(name, i) == 2) {
            mix(static_cast<unsigned char>(name[i]));
            mix(static_cast<unsigned char>(name[i + 1]));
            i += 2;
            continue;
        }
        mix(AsciiLower(static_cast<unsigned char>(name[i])));
        ++i;
    }
    // FNV's low bits are weak for short names; the table indexes by them.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdu;
    hash ^= hash >> 33;
    return static_cast<uint32_t>(hash);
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

std::unique_ptr<ArchiveEntry> UnlinkEntry(ArchiveFolder& root, std::string_view path) {
    ArchiveFolder* folder = &root;
    size_t start = 0;
    for (;;) {
        size_t end = ArchivePathComponentEnd(path, start, true);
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
                             std::unique_ptr<ArchiveEntry> entry) {
    ArchiveFolder* folder = &root;
    size_t start = 0;
    for (;;) {
        size_t end = ArchivePathComponentEnd(path, start, false);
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
