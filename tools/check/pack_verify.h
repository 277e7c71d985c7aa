// A data archive checked for consistency: the index against its data file.
// The command (cli/cmd_verify.cpp) only parses, calls and prints.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dataarchive/index_format.h"
#include "platform/file.h"

namespace pack {

// What the archive holds, for the summary line and the JSON document.
struct ArchiveFacts {
    uint64_t entries = 0;
    uint64_t bodyBytes = 0;
    uint64_t freeBytes = 0;
    uint64_t coveredBytes = 0;  // of the data file, by entries and free ranges
    uint64_t dataSize = 0;
};

// Told each problem as it is found, so that a long check shows them at once.
using ProblemSink = std::function<void(const std::string&)>;

// Checks that every entry and free range of image lies inside data (its zero
// byte included) and is followed by a zero byte, that none overlap, that the
// header's file count matches the tree, and that no folder holds two names
// that differ only in letter case. dataPath names data in messages; names are
// shown from code page codePage.
ArchiveFacts VerifyArchive(const kelvra::IndexImage& image, platform::File& data,
                           const std::string& dataPath, unsigned codePage,
                           const ProblemSink& problem);

}  // namespace pack
