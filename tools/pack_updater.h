// The layout of a built updater as the checking commands see it: where the
// package table sits in the image, what it says, and what follows the
// packages (an Authenticode signature, typically).
#pragma once

#include <cstdint>
#include <string>

#include "update/package_set.h"

namespace pack {

struct UpdaterLayout {
    uint64_t fileSize = 0;
    uint64_t tablePosition = 0;  // of the table's magic
    kelvra::PackageSet packages;
    // PE security directory (the certificate table), when the image has one.
    bool hasCertificateTable = false;
    uint64_t certificateOffset = 0;
    uint64_t certificateSize = 0;
};

// Finds the first package table in the file and decodes it; reads the PE
// headers for the certificate table. False with a message when the file
// cannot be read or carries no table.
bool ReadUpdaterLayout(const std::string& path, UpdaterLayout* layout, std::string* error);

}  // namespace pack
