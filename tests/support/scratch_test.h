// A GoogleTest fixture with a scratch folder of its own for each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/scratch_folder.h"

namespace testsupport {

class ScratchTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) const { return m_scratch.File(name); }
    // The regular files in the folder (not in its subfolders).
    size_t FileCount() const {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(m_dir)) n += e.is_regular_file();
        return n;
    }

    ScratchFolder m_scratch;
    const std::string m_dir = m_scratch.path();
};

}  // namespace testsupport
