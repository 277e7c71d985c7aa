#include "update/registry_key.h"

namespace kelvra {

long CRegistryKey::Open(platform::RegistryHive hive, const std::string& subkey,
                        unsigned long access) {
    platform::RegistryKey opened;
    long error = opened.Open(hive, subkey, access);
    if (error != platform::kRegistryOk) return error;
    m_key = std::move(opened);  // closes the key held before
    return platform::kRegistryOk;
}

long CRegistryKey::QueryValue(char* buffer, size_t size, const std::string& name) const {
    return m_key.QueryValue(name, buffer, size);
}

}  // namespace kelvra
