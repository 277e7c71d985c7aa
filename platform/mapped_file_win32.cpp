#include <windows.h>

#include "platform/mapped_file.h"

namespace platform {

namespace {

HANDLE AsHandle(NativeHandle h) {
    return reinterpret_cast<HANDLE>(h);
}

}  // namespace

bool MappedFile::Open(File&& file) {
    Close();
    const HANDLE handle = AsHandle(file.Handle());
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle, &size)) return false;
    // The system refuses a section of an empty file; nothing is mapped then.
    HANDLE mapping = nullptr;
    if (size.QuadPart > 0) {
        mapping = ::CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping == nullptr) return false;
    }
    m_mapping = mapping != nullptr ? reinterpret_cast<NativeHandle>(mapping) : kNoHandle;
    m_size = static_cast<uint64_t>(size.QuadPart);
    m_path = file.Path();
    m_file = std::move(file);
    return true;
}

void MappedFile::Close() {
    if (m_mapping != kNoHandle) ::CloseHandle(AsHandle(m_mapping));
    m_mapping = kNoHandle;
    m_file.Close();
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
