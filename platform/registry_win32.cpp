// The registry on Windows. This is a 64-bit program; a game installed by a
// 32-bit installer has its key in the 32-bit view (WOW6432Node), so a key
// that the 64-bit view does not have is looked for there too.
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/registry.h"
#include "platform/wide_win32.h"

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
    const std::wstring name = Wide(subkey);
    LONG result = ::RegOpenKeyExW(HiveKey(hive), name.c_str(), 0, access, &key);
    if (result == ERROR_FILE_NOT_FOUND && !(access & (KEY_WOW64_32KEY | KEY_WOW64_64KEY))) {
        result = ::RegOpenKeyExW(HiveKey(hive), name.c_str(), 0, access | KEY_WOW64_32KEY, &key);
    }
    if (result != ERROR_SUCCESS) return result;  // the key held before stays
    m_impl.reset(new Impl{key});
    return kRegistryOk;
}

long RegistryKey::QueryValue(const std::string& name, char* buffer, size_t size) const {
    if (size == 0) return kRegistryMoreData;
    std::string value;
    const long error = QueryString(name, size, &value);
    if (error != kRegistryOk) return error;
    if (value.size() + 1 > size) return kRegistryMoreData;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return kRegistryOk;
}

// A string value is read as UTF-16 and handed on as UTF-8: a folder whose name
// the system's ANSI code page cannot hold is read as it is. Data of another
// type is taken as the ANSI text it was written as, as the ANSI call takes it.
long RegistryKey::QueryString(const std::string& name, size_t maxChars, std::string* value) const {
    if (!m_impl) return ERROR_INVALID_HANDLE;
    if (maxChars == 0) return kRegistryMoreData;
    const std::wstring wideName = Wide(name);
    DWORD type = 0;
    LONG result =
        ::RegQueryValueExW(m_impl->key, wideName.c_str(), nullptr, &type, nullptr, nullptr);
    if (result != ERROR_SUCCESS) return result;
    const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
    const size_t unit = text ? sizeof(wchar_t) : 1;
    std::vector<char> data(maxChars * unit, '\0');
    DWORD bytes = static_cast<DWORD>(data.size());
    result = text ? ::RegQueryValueExW(m_impl->key, wideName.c_str(), nullptr, &type,
                                       reinterpret_cast<BYTE*>(data.data()), &bytes)
                  : ::RegQueryValueExA(m_impl->key, name.c_str(), nullptr, &type,
                                       reinterpret_cast<BYTE*>(data.data()), &bytes);
    if (result == ERROR_MORE_DATA) return kRegistryMoreData;
    if (result != ERROR_SUCCESS) return result;
    // Stored data need not end in a terminator; it must still fit with one.
    const size_t units = bytes / unit;
    auto at = [&](size_t i) -> wchar_t {
        if (!text) return static_cast<unsigned char>(data[i]);
        wchar_t c;
        std::memcpy(&c, data.data() + i * sizeof c, sizeof c);
        return c;
    };
    if (units >= maxChars && at(maxChars - 1) != 0) return kRegistryMoreData;
    size_t length = 0;
    while (length < units && at(length) != 0) ++length;
    if (text) {
        std::wstring wide(length, L'\0');
        std::memcpy(wide.data(), data.data(), length * sizeof(wchar_t));
        *value = Utf8(wide);
    } else {
        const std::string ansi(data.data(), length);
        const int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                                            nullptr, 0);
        std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
        if (n > 0)
            ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                                  wide.data(), n);
        *value = Utf8(wide);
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
