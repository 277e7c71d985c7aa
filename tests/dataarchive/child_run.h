// Runs one operation of CDataArchive in a fresh process: this test program,
// started again with the operation named in its environment. A fresh process
// reads the platform's fault-injection setting (KELVRA_FAULT) anew, so a test
// can make the n-th write, flush or rename fail, or kill the process right
// before it, exactly as the reliability harness does with the real programs.
#pragma once

#include <string>

namespace kelvra::test {

enum class ChildOp {
    kMerge,         // MergeUpdate
    kFinish,        // ApplyDeleteList, then SaveIndex when delete.lst existed
    kFinishMerged,  // ApplyDeleteList, then SaveIndex (a merge took place)
};

// The child's exit status: 0 on success; after a failed merge the number of
// its code (103 to 108); after a failed finish 1 (ApplyDeleteList) or 2
// (SaveIndex); kKilled when the injected kill ended it.
inline constexpr int kKilled = 137;
int RunInChild(ChildOp op, const std::string& dir, const std::string& fault);

// OS parts (child_env_posix.cpp / child_env_win32.cpp).
void SetEnvironment(const char* name, const std::string& value);  // "" removes it
int ExitStatusOfSystem(int systemResult);

}  // namespace kelvra::test
