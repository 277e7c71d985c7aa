// Windows: an open package lets others read the file but not write it.
#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/support/zip_builder.h"
#include "zip/volume_file.h"

namespace {

TEST(ZipSharingTest, OpenForReadingRefusesOtherWriters) {
    testsupport::ScratchFolder dir;
    const std::string path = dir.File("updater.bin");
    testsupport::WriteFile(path, std::string(100, 'x'));
    for (auto mode : {kelvra::kOpenExisting, kelvra::kOpenExistingReadOnly}) {
        kelvra::CZipVolumeFile storage;
        storage.Open(path, 0, 100, mode, 0);
        platform::File reader;
        EXPECT_TRUE(reader.Open(path, platform::kRead));
        platform::File writer;
        EXPECT_FALSE(writer.Open(path, platform::kWrite));
        storage.Close(false);
        EXPECT_TRUE(writer.Open(path, platform::kWrite));
    }
}

}  // namespace
