// Owners of the few system handles the application keeps.
#pragma once

#include <windows.h>

namespace kelvra::win32 {

// A kernel handle (thread, event); closed on destruction.
class CHandle {
  public:
    CHandle() = default;
    explicit CHandle(HANDLE h) : m_h(h) {}
    ~CHandle() { Reset(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    HANDLE Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE h = nullptr) {
        if (*this) ::CloseHandle(m_h);
        m_h = h;
    }

  private:
    HANDLE m_h = nullptr;
};

// An icon loaded at one size from the resources; destroyed on destruction.
class CIcon {
  public:
    CIcon() = default;
    CIcon(unsigned resourceId, int size)
        : m_icon(static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                                 MAKEINTRESOURCEW(resourceId), IMAGE_ICON, size,
                                                 size, LR_DEFAULTCOLOR))) {}
    ~CIcon() {
        if (m_icon != nullptr) ::DestroyIcon(m_icon);
    }
    CIcon(const CIcon&) = delete;
    CIcon& operator=(const CIcon&) = delete;

    HICON Get() const { return m_icon; }

  private:
    HICON m_icon = nullptr;
};

}  // namespace kelvra::win32
