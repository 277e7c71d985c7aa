// A release made from ten builds of a game: the nine packages, each holding
// what changed between two neighbouring builds, the stamped updater, and an
// installation of the first build to try it on. Everything is made in
// temporary folders beside the targets and moved into place only at the end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/pack_fs.h"

namespace pack {

struct ReleaseBuild {
    std::string root;
    GameTree loose;          // the files outside data/, paths relative to the root
    GameTree data;           // the resource tree data/
    std::string versionIni;  // the build's own Version.ini, never shipped; empty: none
};

struct ReleaseStep {
    int package = 0;   // takes the game from package + 1 to package + 2
    std::string file;  // relative to the release folder
    size_t entries = 0;
    uint64_t bytes = 0;       // of the entries
    uint64_t compressed = 0;  // of the entries' data
    uint64_t packageBytes = 0;
    std::vector<std::string> looseNew, looseChanged, dataNew, dataChanged, deleted;
    // Of looseChanged, those shipped as a .kvdelta instead of the whole file.
    std::vector<std::string> looseDelta;
};

struct ReleaseOptions {
    std::string stub;
    std::string outDir;
    std::string gameDir;  // empty: no installation
    unsigned codePage = 936;
    ScanOptions scan;
    // Encoders (deflate, delta) running at once, among the packages made side
    // by side; the packages are the same whatever it is.
    unsigned threads = 1;
    bool allowEmpty = false;  // ship a step whose two builds hold the same files
    // Ship a changed loose file of at least deltaMinBytes as its delta from
    // the build before, when that is smaller than the file deflated.
    bool delta = false;
    uint64_t deltaMinBytes = 1u << 20;
    std::FILE* progress = stdout;  // a line per package as it is made; null: none
};

struct Release {
    std::vector<ReleaseStep> steps;
    std::vector<std::string> leftBehind;  // loose files a later build lacks
    std::string updater;                  // relative to the release folder
    uint64_t updaterBytes = 0;
};

// Reads and checks the ten builds; false with every problem listed. A
// build's own Version.ini is left out of its loose files (the updater writes
// that file itself after each step, and one shipped would overwrite what it
// recorded), and its CurrentVersion must be the build's place, 1 to 10. A
// loose file whose name ends in .kvdelta is refused: packages give that suffix
// to deltas only, with or without --delta, so that the updater can never take
// a file for a delta.
bool ReadBuilds(const std::vector<std::string>& roots, const ReleaseOptions& options,
                std::vector<ReleaseBuild>* builds, std::string* error);

// Writes the release (and the installation, when asked). Everything that can
// be known before deflating is checked first, every problem listed: each
// step changes something (unless allowEmpty), every file to be read opens, and
// every entry fits the package format. On failure, or when interrupted,
// nothing of it is left behind and the targets are as they were.
bool MakeRelease(const std::vector<ReleaseBuild>& builds, const ReleaseOptions& options,
                 Release* release, std::string* error);

// release.json: the packages with their sizes and changes, the updater, the
// download size, the loose files left behind.
std::string ReleaseJson(const Release& release, const ReleaseOptions& options);

}  // namespace pack
