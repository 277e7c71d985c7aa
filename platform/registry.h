// A registry key opened for reading one string value. On Windows the real
// registry; on POSIX an INI file stands in for it: /etc/kelvra/registry.ini,
// or the file named by the environment variable KELVRA_REGISTRY_FILE, with one
// section per key, e.g. [HKEY_LOCAL_MACHINE\SOFTWARE\Tovrek\Kelvra], path=...
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

enum class RegistryHive { kLocalMachine, kCurrentUser };

// Access masks, with the values Windows gives them.
inline constexpr unsigned long kKeyRead = 0x20019;
inline constexpr unsigned long kKeyAllAccess = 0xF003F;

// Error codes are Win32 error numbers on both sides: 0 success, 2 not found,
// 5 access denied, 234 the value does not fit the buffer.
inline constexpr long kRegistryOk = 0;
inline constexpr long kRegistryNotFound = 2;
inline constexpr long kRegistryAccessDenied = 5;
inline constexpr long kRegistryMoreData = 234;

class RegistryKey {
  public:
    RegistryKey();
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;

    long Open(RegistryHive hive, const std::string& subkey, unsigned long access);
    // The value's data as a NUL-terminated string in buffer (size bytes with the
    // terminator); kRegistryMoreData when it does not fit.
    long QueryValue(const std::string& name, char* buffer, size_t size) const;
    // The value as UTF-8 text. maxChars counts as the system counts a
    // string's size with its terminator (UTF-16 units on Windows, where the
    // value is read wide so that any folder name comes through; bytes on
    // POSIX); a longer value gives kRegistryMoreData.
    long QueryString(const std::string& name, size_t maxChars, std::string* value) const;
    bool IsOpen() const;
    void Close();

  private:
    // The open key (Windows) or the file and section that stand for it (POSIX).
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
