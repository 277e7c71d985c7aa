// Files for the layers above: one small RAII class over the OS handle, and
// the few whole-file operations the updater needs. Paths are bytes in the
// system's ANSI code page on Windows and plain bytes on POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/native_handle.h"

namespace platform {

// Open flags, combined with |.
enum OpenFlags : unsigned {
    kRead = 1u << 0,
    kWrite = 1u << 1,
    kCreate = 1u << 2,          // create when missing
    kTruncate = 1u << 3,        // cut to 0 bytes when it exists
    kAppend = 1u << 4,          // every write goes to the end
    kShareDenyWrite = 1u << 5,  // others may read but not write while it is open (Windows)
    kExclusive = 1u << 6,       // fail when it exists (with kCreate)
    kNoFollow = 1u << 7,        // a link (or a junction) at the name itself is refused
    kPatient = 1u << 8,         // another program's passing hold is waited out (Windows;
                                // platform/patience.h): files inside the game folder
};

// What LastError() and File::LastErrorCode() hold when a name opened as a file
// is something else: a folder, a pipe, a device, a socket (or, with kNoFollow,
// a link). Every open refuses them: reading a FIFO would wait for a writer for
// ever, and a device is no game file.
constexpr int kErrorNotRegularFile = -1000;

enum class SeekOrigin { kBegin, kCurrent, kEnd };

// The OS error of the last failed call on this thread, and its text.
int LastError();
std::string ErrorText(int error);
// Error numbers the callers test for, mapped to this OS's values.
bool IsNoSpaceError(int error);
bool IsNotFoundError(int error);
// A file that could not be used, as a Status: "cannot <what> <path>: <the
// system's text of error>".
kelvra::Status IoError(const std::string& path, const std::string& what, int error);

class File {
  public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // False on failure; LastError() tells why and the object stays closed.
    // Only a regular file is opened (kErrorNotRegularFile otherwise), and the
    // open itself never waits: a FIFO planted under a file's name would block
    // a plain open until someone writes to it.
    bool Open(const std::string& path, unsigned flags);
    // Takes over an open handle of a regular file (one made relative to a held
    // folder); path is the name used in messages.
    void Adopt(NativeHandle handle, const std::string& path);
    NativeHandle Handle() const { return m_handle; }
    // Opens *copy on the same open file (it shares the file position): a
    // reader that must go on reading the file it started with, whatever
    // later takes its name. False when this file is not open.
    bool Duplicate(File* copy) const;
    bool IsOpen() const;
    void Close();

    // New position from the start of the file, or -1 on failure.
    int64_t Seek(int64_t offset, SeekOrigin origin);
    int64_t Tell();
    int64_t Length();
    // Bytes read (0 at the end of the file), or -1 on failure. Retries short reads
    // from the OS until count bytes are in or the file ends.
    int64_t Read(void* buffer, size_t count);
    // All count bytes or false.
    bool Write(const void* buffer, size_t count);
    // Read and Write at a given offset: a merge copies thousands of bodies to
    // scattered places, and on POSIX this is one call instead of a seek and a
    // read or write. Where the file position stays afterwards is not defined.
    int64_t ReadAt(uint64_t offset, void* buffer, size_t count);
    bool WriteAt(uint64_t offset, const void* buffer, size_t count);
    // Makes what was written durable (fsync / FlushFileBuffers).
    bool Flush();
    // Asks the system to start writing what was written so far to the disk and
    // returns without waiting, so that the disk works while this process goes
    // on and the Flush that follows has less to wait for. A hint only: where
    // the system has no such call it does nothing.
    void StartWriteBack();
    bool Truncate(uint64_t length);

    const std::string& Path() const { return m_path; }
    int LastErrorCode() const { return m_lastError; }

  private:
    bool Fail();
    // Read and Write, at *offset when it is given, else at the file position.
    int64_t ReadLoop(void* buffer, size_t count, const uint64_t* offset);
    bool WriteLoop(const void* buffer, size_t count, const uint64_t* offset);

    NativeHandle m_handle = kNoHandle;
    std::string m_path;
    int m_lastError = 0;
};

bool FileExists(const std::string& path);  // a file or a folder
bool IsDirectory(const std::string& path);
bool RemoveFile(const std::string& path);  // true also when it was not there
// Renames from over to, replacing an existing file, durably where the OS allows.
bool RenameOver(const std::string& from, const std::string& to);
bool MakeDirectory(const std::string& path);  // one level; true when it exists already
// Makes a rename or a creation in this folder durable (POSIX fsync of the folder;
// a no-op on Windows, where MoveFileEx with write-through does it). A file
// system that cannot sync a folder at all counts as done; false (LastError()
// tells why) is a real failure.
bool SyncDirectory(const std::string& folder);
// The folder part of a path ("" when it has none), split at / and \.
std::string ParentFolder(const std::string& path);
// A temporary name beside path that no other run uses at the same time:
// "<name>.<pid>.<n>.tmp", or, where that would pass the 255-byte limit of a
// file name, "~<16 hex digits of the name's hash>.<pid>.<n>.tmp".
std::string TemporaryPathBeside(const std::string& path);
// The same for a given process number and counter.
std::string TemporaryPathFor(const std::string& path, unsigned long process, unsigned counter);
// Removes the temporaries that replacements of path left when the process was
// killed between creating and renaming them (either form above, any process
// and counter), so repeated crashes do not pile up copies. Call it after a
// replacement of path succeeded. Best effort: a failure here changes nothing else.
void RemoveLeftoverTemporaries(const std::string& path);
// The same, taking the folder's names from a listing the caller keeps (names of
// the folder's files that end in ".tmp"; see ListTemporaryNames) instead of
// reading the folder again; removed names leave the listing. For callers that
// replace many files in one folder, where listing it per file costs n².
void RemoveLeftoverTemporaries(const std::string& path, std::vector<std::string>* temporaryNames);
// The names of folder's plain files that end in ".tmp".
std::vector<std::string> ListTemporaryNames(const std::string& folder);
// The names of the plain files in folder (not its subfolders); empty when it
// cannot be read.
std::vector<std::string> ListFiles(const std::string& folder);

}  // namespace platform
