// What makes nine packages a set the updater can apply in order: each package
// read through the updater's own ZIP reader and held against its slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zip/zip_exception.h"

namespace pack {

// The reasons package `index` (0 to 8, taking the game from index + 1 to
// index + 2) cannot be right, read from [offset, offset + length) of path; empty
// when none. Checked: it holds entries; update.kvh and update.kvf come together;
// update.kvh is an index that brings index + 2; delete.lst only in the last
// package; no two entry names differ only in letter case; no entry named
// like the updater's own state (Version.ini, KelvraUpdate.lock), in any case.
std::vector<std::string> PackageProblems(const std::string& path, uint64_t offset, uint64_t length,
                                         int index);

// A reader exception as one line of text.
std::string DescribeZipError(const kelvra::CException& e);

}  // namespace pack
