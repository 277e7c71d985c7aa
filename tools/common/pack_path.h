// Paths as kelvra-pack carries them: narrow strings in the encoding platform/
// opens files with. On Windows that is the ANSI code page (936 on a Chinese
// system, 1252 on a Western one), the same as the updater's; on POSIX it is
// the file system's own bytes (UTF-8). std::filesystem reads a narrow string
// as UTF-8 on Windows, so every crossing between the two goes through here.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pack {

// The code page of narrow paths: the ANSI code page on Windows, 65001 (UTF-8)
// on POSIX, where the bytes are taken as they are.
unsigned PathCodePage();

// A narrow path for std::filesystem.
std::filesystem::path FsPath(const std::string& narrow);

// std::filesystem's path as a narrow path; false when the code page cannot
// hold one of its characters (the narrow form would open another file).
bool NarrowPath(const std::filesystem::path& path, std::string* narrow);

// Names and paths as messages show them, one spelling per name: control
// characters and bytes that are no character as \xNN, characters the output
// cannot show (on Windows, those of no ANSI code page character) as \u{XXXX},
// and one separator per system ('\' on Windows, '/' elsewhere). Two names
// that differ are shown differently, so no two problems fold into one. The
// result is a narrow string for the terminal.
std::string ShownPath(const std::filesystem::path& path);
// The same for a UTF-8 name or path.
std::string ShownUtf8(const std::string& utf8);
// The same for a narrow path (pack_path's own form).
std::string Shown(const std::string& narrow);

// A UTF-8 name as a narrow path component; false when the code page cannot
// hold it.
bool Utf8ToNarrow(const std::string& utf8, std::string* narrow);

// A narrow path as UTF-8 (a name to check, JSON); bytes that are no character
// of the code page are kept as they are.
std::string NarrowToUtf8(const std::string& narrow);

// Why a path the code page cannot hold is refused, for messages that name it.
std::string NotInPathCodePage();

// The program's arguments after its name, as narrow strings. Windows: read
// from the wide command line, because the ANSI one turns what the code page
// cannot hold into '?' or a look-alike letter, which names another file.
// False with a message naming the argument when one cannot be held.
bool ProgramArguments(int argc, char** argv, std::vector<std::string>* args, std::string* error);

}  // namespace pack
