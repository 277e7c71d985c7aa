// The reader's exception: the cause table and the path it carries.
#include <gtest/gtest.h>

#include "tests/support/zip_builder.h"
#include "zip/zip_package.h"

namespace {

using kelvra::CZipException;

TEST(ZipExceptionTest, CauseFromCodeCoversTheWholeTable) {
    struct Case {
        int code;
        int cause;
    } cases[] = {
        {1, 2},     {2, 3},     {-1, 4},        {-2, 5},        {-3, 6},    {-4, 7},    {-5, 8},
        {-6, 9},    {-101, 10}, {-102, 11},     {-103, 12},     {-104, 13}, {-105, 14}, {-106, 15},
        {-107, 16}, {-108, 17}, {-109, 18},     {0, 1},         {-7, 1},    {-100, 1},  {-110, 1},
        {3, 1},     {100, 1},   {INT32_MIN, 1}, {INT32_MAX, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CZipException::CauseFromCode(c.code), c.cause) << "code " << c.code;
    EXPECT_STREQ(CZipException::CauseName(10), "kCauseBadArchive");
    EXPECT_STREQ(CZipException::CauseName(18), "kCauseNoEndRecord");
    EXPECT_STREQ(CZipException::CauseName(0), "unknown");
}

TEST(ZipExceptionTest, RaiseThrowsByValueWithCauseAndPathAndNoMessage) {
    try {
        CZipException::Raise(kelvra::kErrBadCrc, "C:\\game\\updater.exe");
        FAIL() << "Raise returned";
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_nCause, CZipException::kCauseBadCrc);
        EXPECT_EQ(e.m_strArchivePath, "C:\\game\\updater.exe");
        std::string text = "untouched";
        EXPECT_FALSE(e.GetErrorMessage(&text));
        EXPECT_EQ(text, "");
    }
    CZipException noPath(CZipException::kCauseGeneric, nullptr);
    EXPECT_EQ(noPath.m_strArchivePath, "");
}

TEST(ZipExceptionTest, ClosedArchiveRaisesWithEmptyPathOpenOneWithTheFilesPath) {
    kelvra::CZipPackage zip;
    try {
        zip.RaiseError(kelvra::kErrBadArchive);
        FAIL() << "RaiseError returned";
    } catch (const CZipException& e) {
        EXPECT_EQ(e.m_strArchivePath, "");
    }
    testsupport::ScratchFolder dir;
    const std::string path = dir.File("updater.bin");
    ziptest::Bytes bytes(100, 'x');
    ziptest::Bytes zipBytes = ziptest::BuildZip({{.name = "a.txt", .data = "hello"}});
    bytes.insert(bytes.end(), zipBytes.begin(), zipBytes.end());
    testsupport::WriteFile(path, bytes);
    zip.Open(path, 100, zipBytes.size(), kelvra::kOpenExisting, 0);
    try {
        zip.RaiseError(kelvra::kErrBadArchive);
        FAIL() << "RaiseError returned";
    } catch (const CZipException& e) {
        // The updater's own file, not the entry's name.
        EXPECT_EQ(e.m_strArchivePath, path);
        EXPECT_EQ(e.m_nCause, CZipException::kCauseBadArchive);
    }
    zip.Close(false);
}

}  // namespace
