// Stamping an updater: the stub (the linked updater program) copied, the
// nine packages appended back to back, and the image's package table filled
// with their positions - after the set has passed its checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/package_set.h"

namespace pack {

struct StampResult {
    kelvra::PackageSet set;
    size_t tablePosition = 0;
    uint64_t size = 0;                  // of the updater written
    std::vector<std::string> refusals;  // what unchecked let through
};

// The reasons a stub cannot be stamped: not the kind of program its name says
// (PE for *.exe, ELF otherwise), or already signed.
std::vector<std::string> StubProblems(const std::string& path, const std::vector<uint8_t>& stub);

// The stub alone, before any work is spent on packages: readable, an updater
// program with an empty package table, and free of StubProblems.
bool CheckStub(const std::string& stubPath, std::string* error);

// Checks the stub and the nine packages (pack_packageset.h) and writes the
// updater to output, whole or not at all. With unchecked, the problems found
// are printed as warnings and the updater is written anyway; otherwise they
// are printed and nothing is written. False with a message on failure.
bool StampUpdater(const std::string& stubPath, const std::vector<std::string>& packages,
                  const std::string& output, bool unchecked, StampResult* result,
                  std::string* error);

}  // namespace pack
