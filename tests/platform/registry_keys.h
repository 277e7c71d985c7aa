// Registry keys made for a test, in the real registry (Windows) or in the
// stand-in's INI file (POSIX, named by KELVRA_REGISTRY_FILE while this
// lives), and removed when it ends.
#pragma once

#include <memory>
#include <string>

#include "platform/registry.h"

namespace testsupport {

class TestRegistryKeys {
  public:
    TestRegistryKeys();
    ~TestRegistryKeys();
    TestRegistryKeys(const TestRegistryKeys&) = delete;
    TestRegistryKeys& operator=(const TestRegistryKeys&) = delete;

    // The path of a key under this test's own root, e.g. "SOFTWARE\\KelvraRules\\<leaf>".
    std::string Key(const std::string& leaf) const;
    // Sets a string value (name "" is the key's default value), making the key.
    void SetString(platform::RegistryHive hive, const std::string& key, const std::string& name,
                   const std::string& data);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace testsupport
