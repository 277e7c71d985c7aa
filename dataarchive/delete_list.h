// delete.lst: a text file in the installation folder naming archive entries
// that are to leave the game's index, one archive path per line. It is read
// as the game's tools write it, in text mode through a 2048-byte line buffer:
//   - a CR right before a LF is dropped; a Ctrl-Z (0x1A) ends the text;
//   - a line longer than 2047 bytes is taken as several paths of at most
//     2047 bytes each;
//   - a path ends at the first tab, line feed or zero byte of its line, and
//     nothing after it counts; spaces belong to the names, nothing is
//     trimmed, and an empty line is an (empty) path that names nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvra {

inline constexpr size_t kDeleteListLineBuffer = 2048;

std::vector<std::string> ParseDeleteList(std::span<const uint8_t> text);

}  // namespace kelvra
