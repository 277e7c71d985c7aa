// The game's Version.ini: where it lies and what the run reads and writes in it.
#pragma once

#include <cstdint>
#include <string>

namespace kelvra {

inline constexpr const char* kVersionFileName = "Version.ini";
inline constexpr const char* kVersionSection = "Version";
inline constexpr const char* kCheckVersionKey = "CheckVersion";
inline constexpr const char* kCurrentVersionKey = "CurrentVersion";
// Values are read as text of at most this many characters.
inline constexpr size_t kVersionTextMax = 255;

// The version file of an installation folder, joined by the system's separator.
std::string VersionFilePath(const std::string& installDir);

// The number at the start of text as the C runtime's atoi reads it (blanks,
// sign, digits), saturating at the int range instead of overflowing.
int ParseVersionNumber(const std::string& text);

}  // namespace kelvra
