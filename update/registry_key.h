// The run's handle on the registry key that names the installation folder.
// Open keeps the key it held when the new one cannot be opened; the held key
// is closed when the object goes.
#pragma once

#include <cstddef>
#include <string>

#include "platform/registry.h"

namespace kelvra {

class CRegistryKey {
  public:
    CRegistryKey() = default;
    virtual ~CRegistryKey() = default;
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Win32 error number (0 success). On failure the old key stays held.
    long Open(platform::RegistryHive hive, const std::string& subkey, unsigned long access);
    // The value as a NUL-terminated string in buffer of size bytes; a value that
    // does not fit fails (platform::kRegistryMoreData).
    long QueryValue(char* buffer, size_t size, const std::string& name) const;
    // The value as UTF-8 (see platform::RegistryKey::QueryString).
    long QueryString(const std::string& name, size_t maxChars, std::string* value) const {
        return m_key.QueryString(name, maxChars, value);
    }
    bool IsOpen() const { return m_key.IsOpen(); }

  private:
    platform::RegistryKey m_key;
};

}  // namespace kelvra
