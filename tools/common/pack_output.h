// An output file that appears whole or not at all: a platform::Replacement of
// its final path, committed on Commit. Dropped without Commit (an error on the
// way), the temporary file is removed again.
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/folder_walk.h"
#include "platform/game_folder.h"
#include "platform/replace.h"
#include "tools/common/pack_interrupt.h"

namespace pack {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the temporary file (read-write: writers may seek back and patch).
    bool Open(const std::string& path, std::string* error);
    // The same for a file inside a folder that belongs to someone else's
    // game or output tree: parts are folders below door's root (made when
    // missing) and the file's name, every existing one matched ignoring case
    // and none entered through a link; the file is made and renamed relative
    // to the folder the walk holds.
    bool OpenIn(platform::GameFolder& door, std::vector<std::string> parts, std::string* error);
    platform::File& file() { return m_replacement.file(); }
    const std::string& path() const { return m_replacement.Target(); }

    bool Write(const void* data, size_t size, std::string* error);
    // Flush, close, rename over the final path, sync its folder.
    bool Commit(std::string* error);

  private:
    // Declared before the replacement, so destroyed after it: the temporary
    // file stays registered until the replacement has removed it.
    InterruptCleanup m_cleanup;
    // Holds the folder of OpenIn until the commit; outlives the replacement.
    platform::FolderWalk m_walk;
    platform::Replacement m_replacement;
};

// "PATH: what went wrong: OS text" for an OS failure on path.
std::string OsError(const std::string& path, const std::string& what, int error);

}  // namespace pack
