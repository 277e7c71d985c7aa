// The ZIP reader's own failure: a cause number (1 to 18) and the full path of
// the archive file that was open when it was raised (empty when none was).
// Internal codes inside the reader share one channel with zlib's return codes;
// CauseFromCode maps both to the cause.
#pragma once

#include <string>

#include "zip/exception.h"

namespace kelvra {

// The reader's internal error codes. zlib's codes (Z_ERRNO -1 ... Z_VERSION_ERROR
// -6, Z_STREAM_END 1, Z_NEED_DICT 2) travel the same way.
enum ZipError : int {
    kErrBadArchive = -101,
    kErrBadCrc = -102,
    kErrNoVolumeCallback = -103,
    kErrVolumeAborted = -104,
    kErrNotRemovable = -105,
    kErrTooManyVolumes = -106,
    kErrReserved = -107,
    kErrBadPassword = -108,
    kErrNoEndRecord = -109,
};

class CZipException : public CException {
  public:
    enum Cause : int {
        kCauseGeneric = 1,
        kCauseStreamEnd = 2,
        kCauseNeedDictionary = 3,
        kCauseFileError = 4,
        kCauseStreamError = 5,
        kCauseDataError = 6,
        kCauseMemoryError = 7,
        kCauseBufferError = 8,
        kCauseVersionError = 9,
        kCauseBadArchive = 10,
        kCauseBadCrc = 11,
        kCauseNoVolumeCallback = 12,
        kCauseVolumeAborted = 13,
        kCauseNotRemovable = 14,
        kCauseTooManyVolumes = 15,
        kCauseReserved = 16,
        kCauseBadPassword = 17,
        kCauseNoEndRecord = 18,
    };

    // path may be null: the exception then carries an empty path.
    CZipException(int cause, const char* path);

    // The cause of an internal or zlib code: 1 -> 2, 2 -> 3, -1..-6 -> 4..9,
    // -101..-109 -> 10..18, anything else -> 1.
    static int CauseFromCode(int code);
    // The enumerator's name of a cause ("kCauseBadArchive"), for reports.
    static const char* CauseName(int cause);
    // Throws a CZipException with CauseFromCode(code) and path.
    [[noreturn]] static void Raise(int code, const std::string& path);

    // There are no message texts for the causes: false and an empty text.
    // A catcher builds its own text from m_nCause.
    const char* what() const noexcept override { return "ZIP archive error"; }

    std::string m_strArchivePath;
    int m_nCause;
};

}  // namespace kelvra
