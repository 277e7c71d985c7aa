// The registry on Windows. This is a 64-bit program; a game installed by a
// 32-bit installer has its key in the 32-bit view (WOW6432Node), so a key
// that the 64-bit view does not have is looked for there too.
#include <windows.h>

#include "platform/registry.h"

namespace platform {
namespace {

HKEY HiveKey(RegistryHive hive) {
    return hive == RegistryHive::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

}  // namespace

struct RegistryKey::Impl {
    HKEY key;
    ~Impl() { ::RegCloseKey(key); }
};

RegistryKey::RegistryKey() = default;
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&& other) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept = default;

long RegistryKey::Open(RegistryHive hive, const std::string& subkey, unsigned long access) {
    HKEY key = nullptr;
    LONG result = ::RegOpenKeyExA(HiveKey(hive), subkey.c_str(), 0, access, &key);
    if (result == ERROR_FILE_NOT_FOUND && !(access & (KEY_WOW64_32KEY | KEY_WOW64_64KEY))) {
        result = ::RegOpenKeyExA(HiveKey(hive), subkey.c_str(), 0, access | KEY_WOW64_32KEY, &key);
    }
    if (result != ERROR_SUCCESS) return result;  // the key held before stays
    m_impl.reset(new Impl{key});
    return kRegistryOk;
}

long RegistryKey::QueryValue(const std::string& name, char* buffer, size_t size) const {
    if (!m_impl) return ERROR_INVALID_HANDLE;
    if (size == 0) return kRegistryMoreData;
    DWORD bytes = static_cast<DWORD>(size);
    DWORD type = 0;  // any type: the data is taken as a string
    LONG result = ::RegQueryValueExA(m_impl->key, name.c_str(), nullptr, &type,
                                     reinterpret_cast<BYTE*>(buffer), &bytes);
    if (result != ERROR_SUCCESS) return result;
    // Stored data need not end in a terminator; it must still fit with one.
    if (bytes < size) {
        buffer[bytes] = '\0';
    } else if (buffer[size - 1] != '\0') {
        buffer[size - 1] = '\0';
        return kRegistryMoreData;
    }
    return kRegistryOk;
}

bool RegistryKey::IsOpen() const {
    return m_impl != nullptr;
}

void RegistryKey::Close() {
    m_impl.reset();
}

}  // namespace platform
