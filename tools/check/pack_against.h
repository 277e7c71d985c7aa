// An installed game held against a build by content: the loose files of the
// game folder against the build's, and the data archive's entries against
// the build's data/ folder.
#pragma once

#include <string>
#include <vector>

#include "dataarchive/index_format.h"
#include "platform/file.h"

namespace pack {

struct Differences {
    std::vector<std::string> missing;    // in the build, not in the game
    std::vector<std::string> extra;      // in the game, not in the build
    std::vector<std::string> different;  // in both, with other bytes
    // Two files of the game whose paths differ only in letter case: Windows,
    // Wine and the updater see one of them, which one is left to chance.
    std::vector<std::string> caseClashes;
    // Links, junctions, pipes and devices in the game folder: the updater
    // refuses each of them, so an update of the path would fail there.
    std::vector<std::string> notFiles;
    bool empty() const { return missing.empty() && extra.empty() && different.empty(); }
};

// Paths are reported relative to the game folder with '/', archive entries as
// "data/" and their path. Paths match ignoring letter case, as Windows and the
// updater find files: a file renamed only in case is the same file. The updater's own files
// (data.kvh, data.kvf, Version.ini) are not loose files. data must be the archive's data file.
bool CompareWithBuild(const std::string& gameDir, const kelvra::IndexImage& index,
                      platform::File& data, const std::string& buildRoot, unsigned codePage,
                      Differences* differences, std::string* error);

}  // namespace pack
