#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/fault/fault.h"
#include "platform/file.h"
#include "platform/patience.h"
#include "platform/replace.h"

namespace platform {

// POSIX has no mandatory sharing: another program's open never stops ours.
bool IsHeldByAnother(int) {
    return false;
}

int LastError() {
    return errno;
}
std::string ErrorText(int error) {
    if (error == kErrorNotRegularFile) return "not a regular file (a folder, link, pipe or device)";
    return std::strerror(error);
}
bool IsNoSpaceError(int error) {
    return error == ENOSPC;
}
bool IsNotFoundError(int error) {
    return error == ENOENT;
}

bool File::Fail() {
    m_lastError = errno;
    return false;
}

bool File::Open(const std::string& path, unsigned flags) {
    Close();
    int oflags = O_CLOEXEC;
    if ((flags & kRead) && (flags & kWrite)) {
        oflags |= O_RDWR;
    } else if (flags & kWrite) {
        oflags |= O_WRONLY;
    } else {
        oflags |= O_RDONLY;
    }
    if (flags & kCreate) oflags |= O_CREAT;
    if (flags & kTruncate) oflags |= O_TRUNC;
    if (flags & kAppend) oflags |= O_APPEND;
    if (flags & kExclusive) oflags |= O_EXCL;
    if ((flags & kWrite) && FaultInjected(FaultPoint::kOpenWrite, path)) {
        m_lastError = errno;
        return false;
    }
    if (flags & kNoFollow) oflags |= O_NOFOLLOW;
    // O_NONBLOCK only for the open: a FIFO would otherwise wait for a writer.
    int fd = ::open(path.c_str(), oflags | O_NONBLOCK, 0666);
    if (fd < 0) {
        // O_NOFOLLOW refuses a link at the name with ELOOP (EMLINK on some BSDs).
        if ((flags & kNoFollow) && (errno == ELOOP || errno == EMLINK))
            errno = kErrorNotRegularFile;
        return Fail();
    }
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        const int error = known ? kErrorNotRegularFile : errno;
        ::close(fd);
        errno = error;
        return Fail();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_handle = fd;
    m_path = path;
    m_lastError = 0;
    if ((flags & kWrite) && JournalActive()) {
        Change c;
        c.op = "open";
        c.path = path;
        c.offset = (flags & kCreate) ? 1 : 0;
        c.length = (flags & kTruncate) ? 1 : 0;
        RecordChange(c);
    }
    return true;
}

bool File::Duplicate(File* copy) const {
    if (m_handle < 0) return false;
    const int fd = ::fcntl(static_cast<int>(m_handle), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    copy->Adopt(fd, m_path);
    return true;
}

bool File::IsOpen() const {
    return m_handle >= 0;
}

void File::Close() {
    if (m_handle >= 0) {
        ::close(m_handle);
        m_handle = kNoHandle;
    }
}

int64_t File::Seek(int64_t offset, SeekOrigin origin) {
    int whence = origin == SeekOrigin::kBegin     ? SEEK_SET
                 : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                  : SEEK_END;
    off_t pos = ::lseek(m_handle, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        m_lastError = errno;
        return -1;
    }
    return pos;
}

int64_t File::Tell() {
    return Seek(0, SeekOrigin::kCurrent);
}

int64_t File::Length() {
    struct stat st;
    if (::fstat(m_handle, &st) != 0) {
        m_lastError = errno;
        return -1;
    }
    return st.st_size;
}

int64_t File::ReadLoop(void* buffer, size_t count, const uint64_t* offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n =
            offset ? ::pread(m_handle, out + done, count - done, static_cast<off_t>(*offset + done))
                   : ::read(m_handle, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            m_lastError = errno;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool File::WriteLoop(const void* buffer, size_t count, const uint64_t* offset) {
    if (FaultInjected(FaultPoint::kWrite, m_path)) return Fail();
    const auto* in = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n =
            offset ? ::pwrite(m_handle, in + done, count - done, static_cast<off_t>(*offset + done))
                   : ::write(m_handle, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail();
        }
        done += static_cast<size_t>(n);
    }
    if (JournalActive()) {
        Change c;
        c.op = "write";
        c.path = m_path;
        // Appends and plain writes leave the position at the end of what they wrote.
        c.offset = offset ? *offset : static_cast<uint64_t>(::lseek(m_handle, 0, SEEK_CUR)) - count;
        c.length = count;
        c.bytes = buffer;
        RecordChange(c);
    }
    return true;
}

bool File::Flush() {
    if (FaultInjected(FaultPoint::kFlush, m_path)) return Fail();
    if (const int faked = FakedFailure(FakeCall::kFlush, m_path)) {
        errno = faked;
        return Fail();
    }
    if (::fsync(m_handle) != 0) return Fail();
    RecordChange("fsync", m_path);
    return true;
}

void File::StartWriteBack() {
#if defined(__linux__)
    // Pages already on their way are skipped; nothing waits for the disk.
    ::sync_file_range(m_handle, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool File::Truncate(uint64_t length) {
    if (::ftruncate(m_handle, static_cast<off_t>(length)) != 0) return Fail();
    Change c;
    c.op = "truncate";
    c.path = m_path;
    c.length = length;
    RecordChange(c);
    return true;
}

bool FileExists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path) {
    if (FaultInjected(FaultPoint::kRemove, path)) return false;
    if (const int faked = FakedFailure(FakeCall::kRemove, path)) {
        errno = faked;
        return false;
    }
    if (::unlink(path.c_str()) != 0) return errno == ENOENT;
    RecordChange("remove", path);
    return true;
}

bool RenameOver(const std::string& from, const std::string& to) {
    if (FaultInjected(FaultPoint::kRename, to)) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    RecordChange("rename", from, to);
    return true;
}

bool MakeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) {
        RecordChange("mkdir", path);
        return true;
    }
    return errno == EEXIST && IsDirectory(path);
}

bool SyncDirectory(const std::string& folder) {
    const std::string path = folder.empty() ? "." : folder;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = !FaultInjected(FaultPoint::kSyncFolder, path) && ::fsync(fd) == 0;
    int error = errno;
    ::close(fd);
    if (ok) {
        RecordChange("fsync-folder", path);
    }
    if (ok || IsFolderSyncUnsupported(error)) return true;
    errno = error;
    return false;
}

std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = folder.empty() ? name : folder + "/" + name;
        struct stat st;
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string TemporaryPathBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return TemporaryPathFor(path, static_cast<unsigned long>(::getpid()), counter++);
}

}  // namespace platform
