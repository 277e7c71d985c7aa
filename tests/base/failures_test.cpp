// The one table of failures: each has its own cause code and a string of the
// string table, and the status line reads the string with the code appended.
#include <gtest/gtest.h>

#include <set>

#include "base/strings.h"

namespace kelvra {
namespace {

TEST(Failures, EachHasItsOwnCauseAndAString) {
    const Failure all[] = {
#define KELVRA_FAILURE(name, stringId, cause, when) Failure::name,
#include "base/failures.inc"
#undef KELVRA_FAILURE
    };
    std::set<std::string> causes;
    for (Failure f : all) {
        const StatusText status = StatusOf(f);
        EXPECT_TRUE(causes.insert(status.code).second) << status.code << " twice";
        EXPECT_STRNE(StringText(status.stringId), "") << status.code;
        EXPECT_STRNE(FailureMeaning(f), "") << status.code;
    }
}

TEST(Failures, StatusLinesReadAsThePlayerSeesThem) {
    const struct {
        Failure failure;
        const char* text;
    } cases[] = {
        {Failure::kExtractFailed, "解压缩失败.c7"},
        {Failure::kNotInstalled, "Kelvra没有正常安装.c10"},
        {Failure::kIndexNotWritten, "文件信息存储失败.c108"},
        {Failure::kAlreadyRunning, "正在执行更新.c201"},
        {Failure::kGameRunning, "游戏正在运行中.请结束游戏后重试.c202"},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusOf(c.failure).Text(), c.text);
}

}  // namespace
}  // namespace kelvra
