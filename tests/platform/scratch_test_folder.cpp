#include "scratch_test_folder.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

namespace platformtest {

namespace fs = std::filesystem;

void ScratchFolderTest::SetUp() {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    m_dir = (fs::temp_directory_path() /
             ("kelvra-" + test + "-" + std::to_string(static_cast<long>(getpid()))))
                .string();
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
}

void ScratchFolderTest::TearDown() {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

size_t ScratchFolderTest::FileCount() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(m_dir)) n += e.is_regular_file();
    return n;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace platformtest
