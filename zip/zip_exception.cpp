/*
 * Turns the integer codes that the reader and zlib share into a CZipException. Raise looks the
 * code up in a fixed table and throws the resulting cause with the archive path, so a catcher sees
 * the cause and not the raw code. CauseName gives a cause its text and relies on the causes being
 * numbered from 1 without a gap.
 */
#include "zip/zip_exception.h"

namespace kelvra {

// A std::string must not be built from a null pointer, hence the replacement by an empty text.
CZipException::CZipException(int cause, const char* path)
    : m_strArchivePath(path ? path : ""), m_nCause(cause) {}

namespace {

// Every code that has a cause of its own; any other code is a generic failure.
struct CodeCause {
    int code;
    int cause;
};

// The lookup takes the first matching row, so a code may stand here once only; the order of the
// rows is free. 0 (Z_OK) has no row and would come out as kCauseGeneric.
constexpr CodeCause kCodeCauses[] = {
    {1, CZipException::kCauseStreamEnd},       // Z_STREAM_END
    {2, CZipException::kCauseNeedDictionary},  // Z_NEED_DICT
    {-1, CZipException::kCauseFileError},      // Z_ERRNO
    {-2, CZipException::kCauseStreamError},    // Z_STREAM_ERROR
    {-3, CZipException::kCauseDataError},      // Z_DATA_ERROR
    {-4, CZipException::kCauseMemoryError},    // Z_MEM_ERROR
    {-5, CZipException::kCauseBufferError},    // Z_BUF_ERROR
    {-6, CZipException::kCauseVersionError},   // Z_VERSION_ERROR
    {kErrBadArchive, CZipException::kCauseBadArchive},
    {kErrBadCrc, CZipException::kCauseBadCrc},
    {kErrNoVolumeCallback, CZipException::kCauseNoVolumeCallback},
    {kErrVolumeAborted, CZipException::kCauseVolumeAborted},
    {kErrNotRemovable, CZipException::kCauseNotRemovable},
    {kErrTooManyVolumes, CZipException::kCauseTooManyVolumes},
    {kErrReserved, CZipException::kCauseReserved},
    {kErrBadPassword, CZipException::kCauseBadPassword},
    {kErrNoEndRecord, CZipException::kCauseNoEndRecord},
};

}  // namespace

int CZipException::CauseFromCode(int code) {
    for (const CodeCause& row : kCodeCauses)
        if (row.code == code) return row.cause;
    return kCauseGeneric;
}

const char* CZipException::CauseName(int cause) {
    // Indexed by cause - 1, so the names must keep the enum's order: kCauseBadCrc is 11 and stands
    // at index 10.
    static const char* const kNames[] = {
        "kCauseGeneric",       "kCauseStreamEnd",    "kCauseNeedDictionary",
        "kCauseFileError",     "kCauseStreamError",  "kCauseDataError",
        "kCauseMemoryError",   "kCauseBufferError",  "kCauseVersionError",
        "kCauseBadArchive",    "kCauseBadCrc",       "kCauseNoVolumeCallback",
        "kCauseVolumeAborted", "kCauseNotRemovable", "kCauseTooManyVolumes",
        "kCauseReserved",      "kCauseBadPassword",  "kCauseNoEndRecord",
    };
    // Keeps the index within 0 to 17. A cause added after kCauseNoEndRecord needs a name above and
    // a new upper bound here.
    if (cause < kCauseGeneric || cause > kCauseNoEndRecord) return "unknown";
    return kNames[cause - 1];
}

void CZipException::Raise(int code, const std::string& path) {
    throw CZipException(CauseFromCode(code), path.c_str());
}

}  // namespace kelvra
