#include "zip/zip_exception.h"

namespace kelvra {

CZipException::CZipException(int cause, const char* path)
    : m_strArchivePath(path ? path : ""), m_nCause(cause) {}

int CZipException::CauseFromCode(int code) {
    if (code == 1) return kCauseStreamEnd;
    if (code == 2) return kCauseNeedDictionary;
    if (code <= -1 && code >= -6) return 3 - code;
    if (code <= kErrBadArchive && code >= kErrNoEndRecord) return -91 - code;
    return kCauseGeneric;
}

const char* CZipException::CauseName(int cause) {
    static const char* const kNames[] = {
        "kCauseGeneric",       "kCauseStreamEnd",    "kCauseNeedDictionary",
        "kCauseFileError",     "kCauseStreamError",  "kCauseDataError",
        "kCauseMemoryError",   "kCauseBufferError",  "kCauseVersionError",
        "kCauseBadArchive",    "kCauseBadCrc",       "kCauseNoVolumeCallback",
        "kCauseVolumeAborted", "kCauseNotRemovable", "kCauseTooManyVolumes",
        "kCauseReserved",      "kCauseBadPassword",  "kCauseNoEndRecord",
    };
    if (cause < kCauseGeneric || cause > kCauseNoEndRecord) return "unknown";
    return kNames[cause - 1];
}

void CZipException::Raise(int code, const std::string& path) {
    throw CZipException(CauseFromCode(code), path.c_str());
}

}  // namespace kelvra
