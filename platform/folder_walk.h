// Entering the folders of an extracted entry's path below the game folder
// without following links. The game folder may be writable by every local user
// while the Windows updater runs with administrator rights: a folder link (a
// junction on Windows) planted inside it must not lead a write outside it.
#pragma once

#include <string>
#include <vector>

#include "platform/native_handle.h"

namespace platform {

enum class WalkResult {
    kEntered,  // every folder exists (or was made) and none is a link
    kLink,     // a folder along the path is a link or junction: not entered
    kBlocked,  // something else is in the way (a file, no permission, no space)
};

// Walks from a base folder down through names, one folder each. The base is
// entered as the system finds it (the game folder itself may be a link); each
// name below it only when it is a real folder. The folders stay held until the
// walk is destroyed: on Windows none of them can be renamed, deleted or
// replaced by a junction meanwhile. On POSIX only the deepest stays open and
// the caller creates files by path, so a folder swapped for a link between the
// walk and the creation is not caught there.
class FolderWalk {
  public:
    FolderWalk() = default;
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // create: folders that are missing are made. Stops at the first name that
    // is not entered; Path() still names the whole path, so that a file made in
    // it fails with that name.
    WalkResult Enter(const std::string& base, const std::vector<std::string>& names, bool create);
    // base and the names, joined by JoinFolder (platform/paths.h).
    const std::string& Path() const { return m_path; }

  private:
    void Release();

    std::string m_path;
    std::vector<NativeHandle> m_held;  // Windows: every folder of the walk; POSIX: the deepest
};

}  // namespace platform
