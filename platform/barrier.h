// One barrier for many writes: makes everything written so far on the file
// system that holds a folder durable - the data of every file, and every name
// made, renamed or removed - as the `sync` a user types after copying files.
// A step of an update writes dozens of files; a flush of each and a sync of
// each folder cost a journal commit apiece, where one barrier costs one.
//
// Where the system has no such call, HasFileSystemBarrier is false and the
// callers keep their flushes of each file and folder.
#pragma once

#include <string>

namespace platform {

// True when FileSystemBarrier stands in for the flushes of single files and
// folders on this system (Linux: syncfs).
bool HasFileSystemBarrier();

// Makes durable everything written so far, by any program, on the file
// system that holds folder. False when the system reports a write-back error
// (LastError() tells which); nothing is then known to be durable.
bool FileSystemBarrier(const std::string& folder);

// Makes durable the renames done so far on the file system that holds folder,
// where a rename alone does not promise that. Windows: a rename's
// write-through promises it only for a move done as copy and delete, and a
// folder cannot be flushed; one flush of the whole volume does it, which needs
// the volume opened for writing (administrator rights, as the updater has).
// Where the volume cannot be opened nothing is done and the answer is true:
// the files were flushed one by one, only their new names are not known to
// be on disk. POSIX: nothing to do, the folders were synced (or the barrier
// did it). False when the flush reports a write-back error.
bool RenameBarrier(const std::string& folder);

}  // namespace platform
