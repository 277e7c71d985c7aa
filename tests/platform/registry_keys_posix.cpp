#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/platform/registry_keys.h"
#include "tests/support/scratch_folder.h"

namespace testsupport {

struct TestRegistryKeys::Impl {
    ScratchFolder scratch;
    std::string file = scratch.File("registry.ini");
};

TestRegistryKeys::TestRegistryKeys() : m_impl(std::make_unique<Impl>()) {
    ::setenv("KELVRA_REGISTRY_FILE", m_impl->file.c_str(), 1);
}

TestRegistryKeys::~TestRegistryKeys() {
    ::unsetenv("KELVRA_REGISTRY_FILE");
}

std::string TestRegistryKeys::Key(const std::string& leaf) const {
    return "SOFTWARE\\KelvraRules\\" + leaf;
}

// One section per value, as an installer's INI file would hold them: the
// stand-in takes the first section that names the key, so each key is set once.
void TestRegistryKeys::SetString(platform::RegistryHive hive, const std::string& key,
                                 const std::string& name, const std::string& data) {
    std::ofstream out(m_impl->file, std::ios::binary | std::ios::app);
    out << "["
        << (hive == platform::RegistryHive::kLocalMachine ? "HKEY_LOCAL_MACHINE"
                                                          : "HKEY_CURRENT_USER")
        << "\\" << key << "]\r\n"
        << name << "=" << data << "\r\n";
    if (!out) throw std::runtime_error("cannot write " + m_impl->file);
}

}  // namespace testsupport
