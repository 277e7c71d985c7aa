// What kelvra-pack learns about input files and game folders on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

struct FileFacts {
    uint64_t size = 0;
    int64_t mtime = 0;        // seconds since 1970-01-01 00:00 UTC
    bool executable = false;  // any execute bit
};

// Facts of a regular file (symbolic links followed); false with a message
// naming the path otherwise.
bool StatRegularFile(const std::string& path, FileFacts* facts, std::string* error);

// One file of a game folder, as it goes into a data archive.
struct TreeFile {
    std::string diskPath;                 // where it is read from
    std::string relative;                 // relative path with '/', as on disk (for messages)
    std::vector<std::string> components;  // archive names (code-page bytes), folders then file
    std::string archivePath;              // components joined by '\'
    uint64_t size = 0;
    int64_t mtime = 0;
    bool executable = false;
};

struct GameTree {
    std::vector<TreeFile> files;  // sorted by components, byte-wise
    // Every folder below the root (empty ones included), as component lists,
    // sorted the same way; the index mirrors them.
    std::vector<std::vector<std::string>> folders;
};

struct ScanOptions {
    // Take the targets of symbolic links; otherwise a link is refused, so
    // nothing from outside the build (a link to /etc/passwd) slips in unseen.
    bool followSymlinks = false;
    // A folder of the root left out, matched ignoring ASCII case: a build's
    // data/ when its loose files are read.
    std::string skipTopFolder;
    // Off: names are taken as they are, unchecked (reading what is installed,
    // where a bad name is a difference to report, not a reason to stop).
    bool checkNames = true;
    // Set: a link, junction, pipe or device is listed here (its relative path
    // and what it is) instead of failing the scan, and no link is followed.
    // Reading an installed game: the updater never opens such an entry, so it
    // is a fault of the game to report, not a reason to stop.
    std::vector<std::string>* notFiles = nullptr;
};

// Reads a folder of game data. Every name must pass the name check
// (pack_names.h) and differ from its siblings in more than ASCII case (the
// archive does not tell such names apart); a file must be below 4 GiB and an
// archive path at most 2047 bytes. Fails listing every violation, each with its
// path.
bool ScanGameTree(const std::string& root, unsigned codePage, GameTree* tree, std::string* error,
                  const ScanOptions& options = ScanOptions());

// Warns on stderr when a folder given as a resource tree looks like a build
// root (it holds game.exe): the resource tree is its data/ folder.
void WarnIfBuildRoot(const char* command, const std::string& folder);

// Archive path bytes with ASCII letters folded, the key the archive compares by.
std::string FoldArchivePath(const std::string& path);

// True when path is folder itself or lies below it (both made absolute and
// normalised first; the path need not exist yet).
bool IsWithin(const std::string& path, const std::string& folder);

// Sets the file's modification time (seconds since 1970); false on failure.
bool SetModifiedTime(const std::string& path, int64_t seconds);

// True when the two files hold the same bytes (read in chunks).
bool SameContent(const std::string& a, const std::string& b, bool* same, std::string* error);

}  // namespace pack
