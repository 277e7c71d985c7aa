// A folder of its own for each test of the platform layer, and whole-file
// reads and writes for its checks.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace platformtest {

class ScratchFolderTest : public ::testing::Test {
  protected:
    // Named after the test and the process, so that two runs of the tests
    // at the same time (two checkouts) never share one.
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // The regular files in the folder (not in its subfolders).
    size_t FileCount() const;

    std::string m_dir;
};

std::string Slurp(const std::string& path);
void Put(const std::string& path, const std::string& text);

}  // namespace platformtest
