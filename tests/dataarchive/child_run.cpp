#include "child_run.h"

#include <cstdlib>
#include <string>

#include "dataarchive/data_archive.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace kelvra::test {
namespace {

constexpr const char* kOpVariable = "KELVRA_DATAARCHIVE_TEST_CHILD";
constexpr const char* kDirVariable = "KELVRA_DATAARCHIVE_TEST_DIR";

int RunOperation(const std::string& op, const std::string& dir) {
    if (op == "merge") {
        CDataArchive archive(dir);
        if (archive.MergeUpdate().IsOk()) return 0;
        return std::atoi(archive.LastStatus().code.c_str() + 1);
    }
    bool listExisted = platform::FileExists(dir + "/delete.lst");
    CDataArchive archive(dir);
    if (!archive.ApplyDeleteList().IsOk()) return 1;
    if ((op == "finish-merged" || listExisted) && !archive.SaveIndex().IsOk()) return 2;
    return 0;
}

// In the child, the operation runs before the tests' own main and ends the process.
const bool kIsChild = [] {
    const char* op = std::getenv(kOpVariable);
    const char* dir = std::getenv(kDirVariable);
    if (op == nullptr || *op == '\0' || dir == nullptr) return false;
    std::exit(RunOperation(op, dir));
}();

}  // namespace

int RunInChild(ChildOp op, const std::string& dir, const std::string& fault) {
    const char* name = op == ChildOp::kMerge    ? "merge"
                       : op == ChildOp::kFinish ? "finish"
                                                : "finish-merged";
    SetEnvironment(kOpVariable, name);
    SetEnvironment(kDirVariable, dir);
    SetEnvironment("KELVRA_FAULT", fault);
    std::string command = "\"" + platform::ModulePath() + "\"";
    int result = std::system(command.c_str());
    SetEnvironment(kOpVariable, "");
    SetEnvironment(kDirVariable, "");
    SetEnvironment("KELVRA_FAULT", "");
    return ExitStatusOfSystem(result);
}

}  // namespace kelvra::test
