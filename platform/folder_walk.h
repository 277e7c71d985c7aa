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
// next Enter, Release or the walk's end: on Windows none of them can be
// renamed, deleted or replaced by a junction meanwhile, so the next Enter below
// the same base keeps the held folders its path shares and walks only the rest
// (the entries of one folder usually follow each other). On POSIX only the
// deepest stays open, every Enter walks the whole path, and the caller creates
// files by path, so a folder swapped for a link between the walk and the
// creation is not caught there.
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
    // The deepest folder the last successful Enter holds (POSIX), for names
    // made relative to it; kNoHandle where the walk holds none.
    NativeHandle HeldFolder() const { return m_held.empty() ? kNoHandle : m_held.back(); }
    // Lets go of every held folder (they can be renamed or removed again).
    void Release();

  private:
    std::string m_path;
    std::vector<NativeHandle> m_held;  // Windows: every folder of the walk; POSIX: the deepest
    // Windows: the base of the held folders, their names (m_heldNames[i] is
    // m_held[i]'s) and whether the base was found or made for them.
    std::string m_base;
    std::vector<std::string> m_heldNames;
    bool m_baseReady = false;
};

}  // namespace platform
