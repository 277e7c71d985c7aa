#include <windows.h>

#include <string>
#include <vector>

#include "platform/barrier.h"
#include "platform/fault/fault.h"
#include "platform/remembered_answers.h"
#include "platform/wide_win32.h"

namespace platform {

// FlushFileBuffers on a volume would do it, but needs the volume opened for
// writing, which only an elevated process may; the updater keeps its flushes
// of each file, and RenameBarrier flushes the volume where it can.
bool HasFileSystemBarrier() {
    return false;
}

bool FileSystemBarrier(const std::string&) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

namespace {

// Folders whose volume this process may not flush: without administrator
// rights the volume is refused at every step, and finding and asking for it
// costs a third of a millisecond a step under Wine. Only a refusal that stays
// (no right, no flush on that volume) is remembered.
RememberedAnswers& NotFlushed() {
    static RememberedAnswers folders;
    return folders;
}

bool StaysRefused(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER;
}

}  // namespace

bool RenameBarrier(const std::string& folder) {
    // A faked answer is the test's: neither remembered nor taken from before.
    const bool remember = !FakesSet();
    if (remember && NotFlushed().Has(folder)) return true;
    // The volume that holds folder, as "\\.\C:" (or its volume GUID name
    // for a folder mounted elsewhere), without the trailing separator.
    std::vector<wchar_t> mount(MAX_PATH + 1);
    if (!::GetVolumePathNameW(WidePath(folder).c_str(), mount.data(),
                              static_cast<DWORD>(mount.size())))
        return true;
    std::wstring root(mount.data());
    if (root.compare(0, 4, L"\\\\?\\") == 0) root.erase(0, 4);
    while (!root.empty() && root.back() == L'\\') root.pop_back();
    std::wstring volume;
    if (root.size() == 2 && root[1] == L':') {
        volume = L"\\\\.\\" + root;
    } else {
        std::vector<wchar_t> name(MAX_PATH + 1);
        if (!::GetVolumeNameForVolumeMountPointW((root + L"\\").c_str(), name.data(),
                                                 static_cast<DWORD>(name.size())))
            return true;
        volume = name.data();
        while (!volume.empty() && volume.back() == L'\\') volume.pop_back();
    }
    if (FakedFailure(FakeCall::kVolumeFlush, Utf8(volume))) return true;
    HANDLE h = ::CreateFileW(volume.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    // Without administrator rights, or on a volume that is not a disk (a
    // network share): the files were flushed one by one already.
    if (h == INVALID_HANDLE_VALUE) {
        if (remember && StaysRefused(::GetLastError())) NotFlushed().Note(folder);
        return true;
    }
    const bool flushed = ::FlushFileBuffers(h) != 0;
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (flushed) return true;
    // A volume that has no flush (Wine answers "invalid function") is one
    // that cannot be opened for it; only a write-back error is a failure.
    if (StaysRefused(error)) {
        if (remember) NotFlushed().Note(folder);
        return true;
    }
    ::SetLastError(error);
    return false;
}

}  // namespace platform
