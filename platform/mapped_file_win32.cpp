#include <windows.h>

#include "platform/mapped_file.h"

namespace platform {

namespace {

HANDLE AsHandle(NativeHandle h) {
    return reinterpret_cast<HANDLE>(h);
}

}  // namespace

bool MappedFile::Open(const std::string& path) {
    Close();
    // Others may read, not write: the bytes under the mapping must stay the
    // ones whose digest was checked.
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file, &size)) {
        DWORD error = ::GetLastError();
        ::CloseHandle(file);
        ::SetLastError(error);
        return false;
    }
    // The system refuses a section of an empty file; nothing is mapped then.
    HANDLE mapping = nullptr;
    if (size.QuadPart > 0) {
        mapping = ::CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping == nullptr) {
            DWORD error = ::GetLastError();
            ::CloseHandle(file);
            ::SetLastError(error);
            return false;
        }
    }
    m_file = reinterpret_cast<NativeHandle>(file);
    m_mapping = mapping != nullptr ? reinterpret_cast<NativeHandle>(mapping) : kNoHandle;
    m_size = static_cast<uint64_t>(size.QuadPart);
    m_path = path;
    return true;
}

void MappedFile::Close() {
    if (m_mapping != kNoHandle) ::CloseHandle(AsHandle(m_mapping));
    if (m_file != kNoHandle) ::CloseHandle(AsHandle(m_file));
    m_mapping = kNoHandle;
    m_file = kNoHandle;
    m_size = 0;
    m_path.clear();
}

uint64_t MappedFile::Granularity() {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

void* MappedFile::MapAligned(uint64_t start, size_t length) const {
    return ::MapViewOfFile(AsHandle(m_mapping), FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                           static_cast<DWORD>(start & 0xFFFFFFFFu), length);
}

void MappedView::Unmap(void* base, size_t) {
    ::UnmapViewOfFile(base);
}

}  // namespace platform
