// The one door to the game folder. Every open, creation, replacement, removal
// and attribute change inside the installation folder goes through here, so
// that the rules below hold for every caller at once instead of being mended
// one caller at a time:
//
// - Names match as Windows and Wine match them: each part of a path resolves
//   to an existing entry that matches it ignoring ASCII case, keeping the
//   spelling on disk (a release that renames Game.exe to game.exe replaces the
//   one file instead of adding a second). The fixed names (Version.ini,
//   data.kvh, delete.lst, the lock ...) are found the same way.
// - Only "not found" is missing: any other failure to look at a name is a
//   failure, never taken as "no such file".
// - Only regular files are opened, never through a link and never blocking
//   (platform::File refuses the rest; kNoFollow refuses a link at the name).
// - Folders along an entry's path are entered without following links, and
//   a replacement is created and renamed relative to the folder the walk holds.
// - Stored attributes never take the owner's write or search permission away
//   from a folder (see ApplyFolderAttributes).
// - Another program's passing hold on a file (a virus scanner, an indexer) is
//   waited out on every open and replacement (platform/patience.h).
//
// The folder is locked by the run for its whole length (platform/folder_lock.h),
// so the names it has listed stay true while it runs: each folder is listed at
// most once, when a second name is asked of it or a name is not found as
// spelled. The run keeps one door for all its steps and hands it to the
// extraction and the data archive; what they make and remove through it (or
// note with NoteMade and NoteRemoved) keeps its listings current, so the game
// folder is listed once per run, not once per step and reader.
//
// The matrix of inputs against bad states that these rules close is kept in
// platform/GAME_FOLDER.md, each cell naming its test.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file.h"
#include "platform/folder_walk.h"
#include "platform/replace.h"

namespace platform {

enum class EntryKind {
    kMissing,  // nothing by that name (only "not found" is this)
    kFile,     // a regular file
    kFolder,   // a real folder (not a link to one)
    kOther,    // a link, junction, pipe, device or socket: never opened
    kError,    // the name could not be looked at; the error says why
};

// What one name of a folder is, without following a link; *error is set for
// kError. The system's own primitive under GameFolder::Probe.
EntryKind ProbeEntry(const std::string& path, int* error);
// Whether folder has an entry that answers to name, with one look: true and
// *spelled as the folder spells it (Windows finds names ignoring case and says
// how; POSIX finds a name only as spelled). False when nothing answers or the
// look fails; the caller then lists the folder.
bool FindName(const std::string& folder, const std::string& name, std::string* spelled);
// Every name in folder ("." and ".." left out). False when it cannot be read.
bool ListFolderNames(const std::string& folder, std::vector<std::string>* names, int* error);

// ASCII letters folded to lower case; other bytes as they are (the archive's
// and Windows' own rule for names).
std::string FoldAsciiCase(const std::string& name);

class GameFolder {
  public:
    GameFolder() = default;
    // root is a native path (the folder the registry, the prompt or --dir
    // named); it is used as it stands and never matched or split.
    explicit GameFolder(std::string root) : m_root(std::move(root)) {}

    const std::string& Root() const { return m_root; }

    // The full path of relative (parts separated by '/' or '\', each already a
    // name on disk), every part that exists spelled as on disk.
    std::string Path(const std::string& relative);
    // The spelling on disk of name inside folder (a full path), or name itself
    // when nothing matches it.
    std::string MatchName(const std::string& folder, const std::string& name);

    // What relative is. *error is set for kError.
    EntryKind Probe(const std::string& relative, int* error = nullptr);
    // Opens an existing regular file (flags as File::Open; kNoFollow and
    // kPatient are added: a scanner's hold on a fresh file is waited out).
    bool OpenFile(const std::string& relative, unsigned flags, File* file);
    // Removes a regular file; true when it is gone, also when it was never
    // there. A folder or anything else by that name is left and is a failure.
    bool RemoveFile(const std::string& relative, int* error = nullptr);

    // Enters (and with create makes) the folders of names, each spelled as on
    // disk when it exists, without following links. The walk holds the
    // deepest folder for a replacement made in it (Replacement::CreateIn).
    WalkResult EnterFolders(const std::vector<std::string>& names, bool create, FolderWalk* walk);

    // Creates the temporary file of replacement for name inside the deepest
    // folder walk holds (Replacement::CreateIn), name spelled as on disk when
    // it exists in another case, and notes the name as made. *spelled is the
    // name as the folder has it from now on.
    bool CreateReplacement(const FolderWalk& walk, const std::string& name,
                           Replacement* replacement, std::string* spelled, unsigned extraFlags = 0);

    // Tells the door that this run made name in folder, so that a later name
    // differing only in case finds it.
    void NoteMade(const std::string& folder, const std::string& name);
    // Tells the door that this run removed the file Path(relative) named, so
    // that a name made there later keeps the spelling it is made with.
    void NoteRemoved(const std::string& relative);

  private:
    // Lower-cased name to the first spelling listed, per folder listed.
    using Listing = std::unordered_map<std::string, std::string>;
    const Listing* Listed(const std::string& folder);

    std::string m_root;
    std::map<std::string, Listing> m_listings;
    // Folders asked for a name once, without a listing.
    std::set<std::string> m_lookedAt;
    // The folders of the last EnterFolders as asked and as spelled: the
    // entries of one folder follow each other, so most walks ask again.
    std::vector<std::string> m_lastNames;
    std::vector<std::string> m_lastSpelled;
};

}  // namespace platform
