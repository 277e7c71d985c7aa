// The in-memory model of a game data archive's index: folders that own their
// file entries and subfolders, in the order the index file stores them, and
// the free-space records (same shape as a file entry) of the data file.
//
// Names are code page 936 (GBK) bytes, as the game and the publisher's tool
// write them, without the terminating zero the file stores, at most
// kMaxNameLength bytes. They are split and compared by 936 rules on every
// system, whatever the player's own code page: a player abroad has the same
// archive as one in China. Names compare ignoring the case of ASCII A-Z in
// single-byte characters only; a double-byte character (whose trail byte may
// be a letter or a backslash) compares unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// The code page of every name and archive path in data.kvh, update.kvh and
// delete.lst.
inline constexpr unsigned kArchiveCodePage = 936;

// The index stores names in a 256-byte field: 255 bytes and the zero byte.
inline constexpr size_t kMaxNameLength = 255;

// One file record of the index; the same record describes a free range of the
// data file. A body of length L occupies L + 1 bytes (it is followed by one
// zero byte), and so does a free range of length L.
struct ArchiveEntry {
    std::string name;
    uint64_t offset = 0;    // of the body in the data file
    uint32_t length = 0;    // body bytes, without the zero byte after them
    uint32_t fileTime = 0;  // carried unchanged, never interpreted

    // Entries come from a pool (entry_pool.cpp): a game's index holds up to a
    // million of them, and a heap block each costs a third again of the entry.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;
};

struct ArchiveFolder {
    std::string name;
    std::vector<std::unique_ptr<ArchiveEntry>> files;        // in file order
    std::vector<std::unique_ptr<ArchiveFolder>> subfolders;  // in file order
};

// Free ranges of the data file in list order (the order matters: allocation
// takes the first record that is large enough).
using FreeList = std::vector<std::unique_ptr<ArchiveEntry>>;

// ASCII-case-insensitive name comparison, the one every lookup uses.
bool NamesEqual(std::string_view a, std::string_view b);
// The name with the ASCII letters of its single-byte characters in lower
// case: equal keys for exactly the names NamesEqual takes as equal.
std::string FoldName(std::string_view name);
// A hash of FoldName(name), made without building the key: names NamesEqual
// takes as equal hash alike.
uint32_t FoldedNameHash(std::string_view name);

// Where the component of an archive path that starts at pos ends: at the next
// backslash (or, with slashToo, slash) that is a character of its own, or at
// the end of path. The trail byte 0x5C of a double-byte character does not
// end it. The one splitter of insertion, removal and the deletion list.
size_t ArchivePathComponentEnd(std::string_view path, size_t pos, bool slashToo);

// An archive name or path as a message, a log or a terminal shows it: UTF-8
// with control bytes escaped (platform::Printable), cut after the character
// that reaches most bytes.
std::string ShownArchivePath(std::string_view path, size_t most = std::string::npos);

// First subfolder / file of folder whose name equals name, or null.
ArchiveFolder* FindSubfolder(const ArchiveFolder& folder, std::string_view name);
ArchiveEntry* FindFile(const ArchiveFolder& folder, std::string_view name);

// Takes the file entry that an archive path names out of the tree under root.
// Components are separated by '/' or '\'; the root's own name is not part of
// the path. Folders are followed by their first match; the first matching
// file is taken. Null when the path names no file entry: an empty component
// (from a leading, trailing or doubled separator) matches only an empty name,
// which the game's folders and files do not have. Like InsertEntryAt, a
// backslash that is the trail byte of a double-byte character does not
// separate, so a name that contains such a character is found.
std::unique_ptr<ArchiveEntry> UnlinkEntry(ArchiveFolder& root, std::string_view path);

// Appends entry to the folder that the folder part of path names, creating the
// folders that are missing (each appended to its parent's subfolders). path is
// split only at backslashes that are characters of their own: the trail byte
// 0x5C of a double-byte character does not split. The last piece of the path
// is not used; the entry keeps its own name. Returns that folder.
ArchiveFolder& InsertEntryAt(ArchiveFolder& root, std::string_view path,
                             std::unique_ptr<ArchiveEntry> entry);

// Number of file entries in the tree (for checks and reports; the index's own
// file count is kept by arithmetic and never replaced by this).
size_t CountFiles(const ArchiveFolder& folder);

}  // namespace kelvra
