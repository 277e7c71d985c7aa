#include <gtest/gtest.h>

#include "tests/support/scratch_folder.h"

namespace testsupport {

std::string CurrentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return "test";
    return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace testsupport
