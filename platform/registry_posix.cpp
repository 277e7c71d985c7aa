// The registry on POSIX: an INI file stands in for it, one section per key
// named by the hive and the key's path ("[HKEY_LOCAL_MACHINE\SOFTWARE\...]").
// The file is /etc/kelvra/registry.ini unless KELVRA_REGISTRY_FILE names
// another. A key asked for with write access opens only when the file may be
// written, as a key in HKEY_LOCAL_MACHINE opens for writing only for an
// administrator.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/registry.h"

namespace platform {
namespace {

constexpr const char* kDefaultRegistryFile = "/etc/kelvra/registry.ini";
// KEY_SET_VALUE, KEY_CREATE_SUB_KEY, DELETE, WRITE_DAC, WRITE_OWNER.
constexpr unsigned long kWriteAccessBits = 0x0002 | 0x0004 | 0x10000 | 0x40000 | 0x80000;

std::string RegistryFile() {
    const char* env = std::getenv("KELVRA_REGISTRY_FILE");
    return env != nullptr && *env != '\0' ? std::string(env) : std::string(kDefaultRegistryFile);
}

std::string HiveName(RegistryHive hive) {
    return hive == RegistryHive::kLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Key paths and value names are compared ignoring ASCII case, as the registry does.
bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Looks up a section and, when name is given, a value in it. Returns a
// registry error code.
long Lookup(const std::string& file, const std::string& section, const std::string* name,
            std::string* value) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return errno == EACCES ? kRegistryAccessDenied : kRegistryNotFound;
    bool inSection = false, sectionFound = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (!t.empty() && t[0] == '[') {
            if (inSection) break;
            size_t close = t.find(']');
            inSection =
                close != std::string::npos && EqualNoCase(Trim(t.substr(1, close - 1)), section);
            sectionFound = sectionFound || inSection;
            continue;
        }
        if (!inSection || name == nullptr) continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos || !EqualNoCase(Trim(t.substr(0, eq)), *name)) continue;
        *value = Trim(t.substr(eq + 1));
        if (value->size() >= 2 && value->front() == '"' && value->back() == '"')
            *value = value->substr(1, value->size() - 2);
        return kRegistryOk;
    }
    if (!sectionFound) return kRegistryNotFound;
    return name == nullptr ? kRegistryOk : kRegistryNotFound;
}

}  // namespace

struct RegistryKey::Impl {
    std::string file;
    std::string section;
};

RegistryKey::RegistryKey() = default;
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&& other) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept = default;

long RegistryKey::Open(RegistryHive hive, const std::string& subkey, unsigned long access) {
    std::string file = RegistryFile();
    std::string section = HiveName(hive) + "\\" + subkey;
    long error = Lookup(file, section, nullptr, nullptr);
    if (error != kRegistryOk) return error;
    if ((access & kWriteAccessBits) != 0 && ::access(file.c_str(), W_OK) != 0)
        return kRegistryAccessDenied;
    m_impl.reset(new Impl{file, section});
    return kRegistryOk;
}

long RegistryKey::QueryValue(const std::string& name, char* buffer, size_t size) const {
    if (!m_impl) return 6;  // ERROR_INVALID_HANDLE
    std::string value;
    long error = Lookup(m_impl->file, m_impl->section, &name, &value);
    if (error != kRegistryOk) return error;
    if (value.size() + 1 > size) return kRegistryMoreData;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return kRegistryOk;
}

long RegistryKey::QueryString(const std::string& name, size_t maxChars, std::string* value) const {
    std::string buffer(maxChars, '\0');
    const long error = QueryValue(name, buffer.data(), buffer.size());
    if (error == kRegistryOk) *value = buffer.c_str();
    return error;
}

bool RegistryKey::IsOpen() const {
    return m_impl != nullptr;
}

void RegistryKey::Close() {
    m_impl.reset();
}

}  // namespace platform
