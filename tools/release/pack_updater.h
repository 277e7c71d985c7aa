// The layout of a built updater as the checking commands see it: where the
// package table sits in the image, what it says, what kind of program the image
// is and what follows the packages (an Authenticode signature, typically).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "update/package_set.h"

namespace pack {

enum class ProgramKind { kUnknown, kPe, kElf };

// "PE", "ELF" or "neither PE nor ELF".
const char* ProgramKindName(ProgramKind kind);
// The kind a program's file name promises: PE for *.exe, ELF for anything else.
ProgramKind KindForName(const std::string& path);

// What the first bytes of a program (its headers) tell.
struct ProgramHead {
    ProgramKind kind = ProgramKind::kUnknown;
    // PE security directory (the certificate table), when the image has one.
    bool hasCertificateTable = false;
    uint64_t certificateOffset = 0;
    uint64_t certificateSize = 0;
};
ProgramHead ReadProgramHead(const uint8_t* data, size_t size);

struct UpdaterLayout {
    uint64_t fileSize = 0;
    uint64_t tablePosition = 0;  // of the table's magic
    kelvra::PackageSet packages;
    ProgramHead head;
};

// Finds the first package table in the file and decodes it; reads the program
// headers. False with a message when the file cannot be read or carries no table.
bool ReadUpdaterLayout(const std::string& path, UpdaterLayout* layout, std::string* error);

}  // namespace pack
