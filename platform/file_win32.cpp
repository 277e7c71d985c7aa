#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/fault/fault.h"
#include "platform/file.h"
#include "platform/patience.h"
#include "platform/wide_win32.h"

namespace platform {
namespace {

HANDLE AsHandle(NativeHandle h) {
    return reinterpret_cast<HANDLE>(h);
}

// At an offset, the file pointer is moved first and the plain loop follows.
// A positioned ReadFile/WriteFile (an OVERLAPPED with the offset) would save
// that call, but under Wine it made a nine-step update of a large game 30%
// slower than a seek and a plain write, and Wine is where this is measured.
bool MoveTo(NativeHandle h, uint64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(AsHandle(h), distance, nullptr, FILE_BEGIN) != 0;
}

// Only files on a disk: a folder, a pipe, a console or a device opened by its
// name is refused. With noFollow a reparse point that redirects the name (a
// symbolic link, a junction) is refused as well; others (a cloud file not yet
// downloaded, a deduplicated file) are files.
bool IsRegularFile(HANDLE h, bool noFollow, const std::string& path) {
    if (::GetFileType(h) != FILE_TYPE_DISK) return false;
    FILE_ATTRIBUTE_TAG_INFO info;
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return true;
    if (const int tag = FakedFailure(FakeCall::kReparseTag, path)) {
        info.FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        info.ReparseTag = static_cast<DWORD>(tag);
    }
    if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    if (noFollow && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        IsReparseTagNameSurrogate(info.ReparseTag))
        return false;
    return true;
}

// A folder opened as a file is refused with "access denied", and a wait
// never mends that.
bool IsFolder(const std::wstring& wide) {
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool IsHeldByAnother(int error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}

int LastError() {
    return static_cast<int>(::GetLastError());
}

std::string ErrorText(int error) {
    if (error == kErrorNotRegularFile) return "not a regular file (a folder, link, pipe or device)";
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = n ? Utf8(text, n) : "error " + std::to_string(error);
    if (text) ::LocalFree(text);
    while (!result.empty() &&
           (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
        result.pop_back();
    }
    return result;
}

bool IsNoSpaceError(int error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}
bool IsNotFoundError(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool File::Fail() {
    m_lastError = static_cast<int>(::GetLastError());
    return false;
}

bool File::Open(const std::string& path, unsigned flags) {
    Close();
    DWORD access = 0;
    if (flags & kRead) access |= GENERIC_READ;
    if (flags & kWrite) access |= (flags & kAppend) ? FILE_APPEND_DATA : GENERIC_WRITE;
    if (access == 0) access = GENERIC_READ;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    if (!(flags & kShareDenyWrite)) share |= FILE_SHARE_WRITE;
    DWORD disposition = OPEN_EXISTING;
    if ((flags & kCreate) && (flags & kExclusive)) {
        disposition = CREATE_NEW;
    } else if ((flags & kCreate) && (flags & kTruncate)) {
        disposition = CREATE_ALWAYS;
    } else if (flags & kCreate) {
        disposition = OPEN_ALWAYS;
    } else if (flags & kTruncate) {
        disposition = TRUNCATE_EXISTING;
    }
    if ((flags & kWrite) && FaultInjected(FaultPoint::kOpenWrite, path)) {
        ::SetLastError(ERROR_DISK_FULL);
        return Fail();
    }
    // A link (or junction) at the name is opened itself with kNoFollow, and
    // then refused below; without it the system follows it.
    const DWORD flagsAndAttributes =
        FILE_ATTRIBUTE_NORMAL | ((flags & kNoFollow) ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const std::wstring wide = WidePath(path);
    Patience patience;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (;;) {
        const int faked = (flags & kPatient) ? FakedFailure(FakeCall::kOpen, path) : 0;
        if (faked == 0)
            h = ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, flagsAndAttributes,
                              nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        const DWORD error = faked != 0 ? static_cast<DWORD>(faked) : ::GetLastError();
        if (error == ERROR_ACCESS_DENIED && IsFolder(wide)) {
            // Say what it is.
            ::SetLastError(static_cast<DWORD>(kErrorNotRegularFile));
            return Fail();
        }
        if (!(flags & kPatient) || !IsHeldByAnother(static_cast<int>(error)) ||
            !patience.WaitAgain()) {
            ::SetLastError(error);
            return Fail();
        }
    }
    if (!IsRegularFile(h, (flags & kNoFollow) != 0, path)) {
        ::CloseHandle(h);
        // A file this call made is left: it is a regular file, never refused.
        ::SetLastError(static_cast<DWORD>(kErrorNotRegularFile));
        return Fail();
    }
    m_handle = reinterpret_cast<NativeHandle>(h);
    m_path = path;
    m_lastError = 0;
    return true;
}

bool File::Duplicate(File* copy) const {
    if (m_handle == kNoHandle) return false;
    HANDLE process = ::GetCurrentProcess();
    HANDLE h = nullptr;
    if (!::DuplicateHandle(process, AsHandle(m_handle), process, &h, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return false;
    copy->Adopt(reinterpret_cast<NativeHandle>(h), m_path);
    return true;
}

bool File::IsOpen() const {
    return m_handle != kNoHandle;
}

void File::Close() {
    if (m_handle != kNoHandle) {
        ::CloseHandle(AsHandle(m_handle));
        m_handle = kNoHandle;
    }
}

int64_t File::Seek(int64_t offset, SeekOrigin origin) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER pos;
    DWORD method = origin == SeekOrigin::kBegin     ? FILE_BEGIN
                   : origin == SeekOrigin::kCurrent ? FILE_CURRENT
                                                    : FILE_END;
    if (!::SetFilePointerEx(AsHandle(m_handle), distance, &pos, method)) {
        Fail();
        return -1;
    }
    return pos.QuadPart;
}

int64_t File::Tell() {
    return Seek(0, SeekOrigin::kCurrent);
}

int64_t File::Length() {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(AsHandle(m_handle), &size)) {
        Fail();
        return -1;
    }
    return size.QuadPart;
}

int64_t File::ReadLoop(void* buffer, size_t count, const uint64_t* offset) {
    if (offset && !MoveTo(m_handle, *offset)) {
        Fail();
        return -1;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(AsHandle(m_handle), out + done, chunk, &got, nullptr)) {
            Fail();
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<int64_t>(done);
}

bool File::WriteLoop(const void* buffer, size_t count, const uint64_t* offset) {
    if (FaultInjected(FaultPoint::kWrite, m_path)) {
        ::SetLastError(ERROR_DISK_FULL);
        return Fail();
    }
    if (offset && !MoveTo(m_handle, *offset)) return Fail();
    const auto* in = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(AsHandle(m_handle), in + done, chunk, &put, nullptr)) return Fail();
        if (put == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return Fail();
        }
        done += put;
    }
    return true;
}

bool File::Flush() {
    if (FaultInjected(FaultPoint::kFlush, m_path)) {
        ::SetLastError(ERROR_WRITE_FAULT);
        return Fail();
    }
    if (const int faked = FakedFailure(FakeCall::kFlush, m_path)) {
        ::SetLastError(static_cast<DWORD>(faked));
        return Fail();
    }
    if (!::FlushFileBuffers(AsHandle(m_handle))) return Fail();
    return true;
}

// Windows writes a file's cached pages back on its own schedule and has no
// call to start that early; Flush does all of it.
void File::StartWriteBack() {}

bool File::Truncate(uint64_t length) {
    if (Seek(static_cast<int64_t>(length), SeekOrigin::kBegin) < 0) return false;
    if (!::SetEndOfFile(AsHandle(m_handle))) return Fail();
    return true;
}

bool FileExists(const std::string& path) {
    return ::GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
    DWORD a = ::GetFileAttributesW(WidePath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& path) {
    if (FaultInjected(FaultPoint::kRemove, path)) {
        ::SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    if (const int faked = FakedFailure(FakeCall::kRemove, path)) {
        ::SetLastError(static_cast<DWORD>(faked));
        return false;
    }
    if (::DeleteFileW(WidePath(path).c_str())) return true;
    DWORD e = ::GetLastError();
    if (e == ERROR_ACCESS_DENIED) {
        // A read-only file: clear the attribute and try once more.
        DWORD a = ::GetFileAttributesW(WidePath(path).c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) &&
            ::SetFileAttributesW(WidePath(path).c_str(), a & ~FILE_ATTRIBUTE_READONLY)) {
            return ::DeleteFileW(WidePath(path).c_str()) != 0;
        }
    }
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

bool RenameOver(const std::string& from, const std::string& to) {
    if (FaultInjected(FaultPoint::kRename, to)) {
        ::SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool MakeDirectory(const std::string& path) {
    if (::CreateDirectoryW(WidePath(path).c_str(), nullptr)) return true;
    return ::GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(path);
}

bool SyncDirectory(const std::string&) {
    return true;
}

std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    std::string pattern = (folder.empty() ? std::string(".") : folder) + "\\*";
    HANDLE h = ::FindFirstFileW(WidePath(pattern).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(Utf8(std::wstring(found.cFileName)));
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
    return names;
}

std::string TemporaryPathBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return TemporaryPathFor(path, static_cast<unsigned long>(::GetCurrentProcessId()), counter++);
}

}  // namespace platform
