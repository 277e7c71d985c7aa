// The registry on Windows. This is a 64-bit program; a game installed by a
// 32-bit installer has its key in the 32-bit view (WOW6432Node), so a key
// that the 64-bit view does not have is looked for there too.
#include <windows.h>

#include "platform/registry.h"

namespace platform {
namespace {

HKEY AsKey(void* key) {
    return static_cast<HKEY>(key);
}

HKEY HiveKey(RegistryHive hive) {
    return hive == RegistryHive::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

}  // namespace

RegistryKey::~RegistryKey() {
    Close();
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept : m_key(other.m_key) {
    other.m_key = nullptr;
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        Close();
        m_key = other.m_key;
        other.m_key = nullptr;
    }
    return *this;
}

long RegistryKey::Open(RegistryHive hive, const std::string& subkey, unsigned long access) {
    HKEY key = nullptr;
    LONG result = ::RegOpenKeyExA(HiveKey(hive), subkey.c_str(), 0, access, &key);
    if (result == ERROR_FILE_NOT_FOUND && !(access & (KEY_WOW64_32KEY | KEY_WOW64_64KEY))) {
        result = ::RegOpenKeyExA(HiveKey(hive), subkey.c_str(), 0, access | KEY_WOW64_32KEY, &key);
    }
    if (result != ERROR_SUCCESS) return result;  // the key held before stays
    Close();
    m_key = key;
    return kRegistryOk;
}

long RegistryKey::QueryValue(const std::string& name, char* buffer, size_t size) const {
    if (m_key == nullptr) return ERROR_INVALID_HANDLE;
    if (size == 0) return kRegistryMoreData;
    DWORD bytes = static_cast<DWORD>(size);
    DWORD type = 0;  // any type: the data is taken as a string
    LONG result = ::RegQueryValueExA(AsKey(m_key), name.c_str(), nullptr, &type,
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
    return m_key != nullptr;
}

void RegistryKey::Close() {
    if (m_key != nullptr) {
        ::RegCloseKey(AsKey(m_key));
        m_key = nullptr;
    }
}

}  // namespace platform
