/*
 * Stores test values in the real registry through the Windows API. Keys built by Key share one
 * root, so the destructor can clear that root from both hives whichever one SetString wrote to.
 */
#include <windows.h>

#include <stdexcept>

#include "tests/platform/registry_keys.h"

namespace testsupport {
namespace {

constexpr const char* kRoot = "SOFTWARE\\KelvraRules";

HKEY HiveKey(platform::RegistryHive hive) {
    return hive == platform::RegistryHive::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

}  // namespace

// Nothing needs holding here, since the registry is the state. The empty type is still defined
// because destroying the unique_ptr needs it complete.
struct TestRegistryKeys::Impl {};

TestRegistryKeys::TestRegistryKeys() = default;

TestRegistryKeys::~TestRegistryKeys() {
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) ::RegDeleteTreeA(hive, kRoot);
}

std::string TestRegistryKeys::Key(const std::string& leaf) const {
    return std::string(kRoot) + "\\" + leaf;
}

void TestRegistryKeys::SetString(platform::RegistryHive hive, const std::string& key,
                                 const std::string& name, const std::string& data) {
    HKEY handle = nullptr;
    if (::RegCreateKeyExA(HiveKey(hive), key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &handle, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot make the key " + key);
    // REG_SZ data counts its terminator, hence the extra byte. The result is kept so the handle is
    // closed before a failure throws.
    const LONG set = ::RegSetValueExA(handle, name.c_str(), 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(data.c_str()),
                                      static_cast<DWORD>(data.size() + 1));
    ::RegCloseKey(handle);
    if (set != ERROR_SUCCESS) throw std::runtime_error("cannot set " + key + "\\" + name);
}

}  // namespace testsupport
