// The one boundary where the reader's exceptions become the package's
// failure: each kind of exception, the same row, and the detail the run shows.
#include "zip/reader_failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "platform/file.h"
#include "zip/zip_exception.h"
#include "zip/zip_file.h"

namespace {

using kelvra::Failure;
using kelvra::Status;

Status Caught(const std::function<void()>& raise) {
    try {
        raise();
    } catch (...) {
        return kelvra::ReaderFailure();
    }
    return Status::Ok();
}

TEST(ReaderFailureTest, EveryExceptionIsThePackagesFailure) {
    const int gone = 2;  // an OS error number with a text of its own on both systems
    const struct {
        const char* raised;
        std::function<void()> raise;
        std::string detail;
    } cases[] = {
        {"a ZIP error, which has no text",
         [] { kelvra::CZipException::Raise(kelvra::kErrBadCrc, "/u/kelvra-updater"); },
         "the package cannot be read"},
        {"a file error, with the system's text",
         [&] { throw kelvra::CFileException(kelvra::CFileException::fileNotFound, gone, "/u/x"); },
         "/u/x: " + platform::ErrorText(gone)},
        {"out of memory", [] { throw std::bad_alloc(); }, "out of memory"},
        {"another standard exception", [] { throw std::length_error("vector"); },
         "an entry of the package could not be written"},
        {"something that is no exception class", [] { throw 7; },
         "an entry of the package could not be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raised);
        const Status status = Caught(c.raise);
        ASSERT_FALSE(status.IsOk());
        EXPECT_EQ(status.Code(), Failure::kExtractFailed);
        EXPECT_EQ(status.Text().Text(), "解压缩失败.c7");
        EXPECT_EQ(status.Detail(), c.detail);
    }
}

}  // namespace
