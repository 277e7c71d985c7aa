// A build's own Version.ini: the installation's record of its version, as a
// build folder ships it. Release never ships it (the updater writes that file
// itself after each step), but reads it to check the builds' order.
#pragma once

#include <string>

namespace pack {

// Why the Version.ini at path does not fit a build given as version `place`
// (1 to 10), or "" when its CurrentVersion is that version. Sections and keys
// match ignoring ASCII case, as the updater reads them.
std::string VersionIniProblem(const std::string& path, int place);

}  // namespace pack
