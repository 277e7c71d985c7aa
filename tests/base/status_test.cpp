// Status, the result below the update run: each factory gives its row of the
// failure table (the player's status string and cause code) and a detail in
// the one shape every caller used to build by hand.
#include "base/status.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

TEST(Status, FactoriesGiveTheirRowAndDetail) {
    const struct {
        const char* factory;
        Status status;
        Failure code;
        const char* line;  // the status line the player is shown
        const char* detail;
    } cases[] = {
        {"IoError with the system's text",
         Status::IoError("D:/Game/data.kvf", "open", "Access is denied."), Failure::kExtractFailed,
         "解压缩失败.c7", "cannot open D:/Game/data.kvf: Access is denied."},
        {"IoError without one", Status::IoError("/g/update.kvf", "read the length of"),
         Failure::kExtractFailed, "解压缩失败.c7", "cannot read the length of /g/update.kvf"},
        {"Corrupt", Status::Corrupt("/g/data.kvh", "does not begin with KVH"),
         Failure::kExtractFailed, "解压缩失败.c7", "/g/data.kvh does not begin with KVH"},
        {"NoSpace", Status::NoSpace("/g", 3000000000ull), Failure::kNoDiskSpace,
         "解压缩文件的硬盘空间不足.c6", "/g: less than 3000000000 bytes free for this step"},
        {"NoMemory", Status::NoMemory(), Failure::kNoMemory, "更新所需的内存不足.c8", ""},
        {"Of", Status::Of(Failure::kAlreadyRunning, "/g/kelvra.lock: another updater holds it"),
         Failure::kAlreadyRunning, "正在执行更新.c201", "/g/kelvra.lock: another updater holds it"},
        {"As keeps the detail",
         Status::IoError("/g/update.kvh", "open", "No such file or directory")
             .As(Failure::kUpdateIndexUnreadable),
         Failure::kUpdateIndexUnreadable, "Kelvra没有正常安装.c104",
         "cannot open /g/update.kvh: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factory);
        EXPECT_FALSE(c.status.IsOk());
        EXPECT_EQ(c.status.Code(), c.code);
        // The row of the one table, not a text of the status's own.
        EXPECT_EQ(c.status.Text().stringId, StatusOf(c.code).stringId);
        EXPECT_EQ(c.status.Text().code, StatusOf(c.code).code);
        EXPECT_EQ(c.status.Text().Text(), c.line);
        EXPECT_EQ(c.status.Detail(), c.detail);
    }
}

TEST(Status, OkHasNoLineAndStaysOk) {
    const Status cases[] = {Status(), Status::Ok(), Status::Ok().As(Failure::kIndexUnreadable)};
    for (const Status& ok : cases) {
        EXPECT_TRUE(ok.IsOk());
        EXPECT_TRUE(ok.Text().Empty());
        EXPECT_EQ(ok.Detail(), "");
    }
}

}  // namespace
}  // namespace kelvra
