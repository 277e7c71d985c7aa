/*
 * Puts a platform::File behind calls that report failure as a CFileException. The two opening
 * calls return false and fill an optional error object, while seeking, reading, writing, flushing
 * and the length and position queries throw. Both opening calls store the file name before they
 * try, so later errors, and a failed opening too, can name the file.
 */
#include "zip/zip_file.h"

#include <limits>

namespace kelvra {

// With an OS error the text is that error's own; with -1 only the cause number is left, so badSeek
// on a.zip reads "a.zip: file error 9". A null text gives false.
bool CFileException::GetErrorMessage(std::string* text) const {
    if (!text) return false;
    *text = m_fileName.empty() ? std::string() : m_fileName + ": ";
    *text += m_osError != -1 ? platform::ErrorText(static_cast<int>(m_osError))
                             : "file error " + std::to_string(m_cause);
    return true;
}

int CFileException::CauseFromOsError(long osError) {
    // 0 and -1 both stand for no known OS error. The callers here replace none with a cause of
    // their own: diskFull in Write, genericException elsewhere.
    if (osError == 0 || osError == -1) return none;
    if (platform::IsNotFoundError(static_cast<int>(osError))) return fileNotFound;
    if (platform::IsNoSpaceError(static_cast<int>(osError))) return diskFull;
    return genericException;
}

void CFileException::ThrowOsError(long osError, const std::string& fileName) {
    int cause = CauseFromOsError(osError);
    throw CFileException(cause == none ? genericException : cause, osError, fileName);
}

bool CFile::OpenDuplicate(const platform::File& source, CFileException* error) {
    // The file held until now is given up first, even if the duplication then fails.
    m_file.Close();
    m_fileName = source.Path();
    if (source.Duplicate(&m_file)) return true;
    if (error)
        *error =
            CFileException(CFileException::genericException, platform::LastError(), m_fileName);
    return false;
}

bool CFile::Open(const std::string& path, unsigned flags, CFileException* error) {
    m_file.Close();
    unsigned pflags = 0;
    // modeRead is 0 and cannot be tested as a bit, so it is what remains when neither write flag
    // is set. 0x1021 takes the modeWrite branch and then adds create, truncate and deny-write.
    if (flags & modeReadWrite) {
        pflags = platform::kRead | platform::kWrite;
    } else if (flags & modeWrite) {
        pflags = platform::kWrite;
    } else {
        pflags = platform::kRead;
    }
    if (flags & modeCreate) {
        pflags |= platform::kCreate;
        if (!(flags & modeNoTruncate)) pflags |= platform::kTruncate;
    }
    if (flags & shareDenyWrite) pflags |= platform::kShareDenyWrite;
    m_fileName = path;
    if (m_file.Open(path, pflags)) return true;
    if (error) {
        long os = m_file.LastErrorCode();
        int cause = CFileException::CauseFromOsError(os);
        *error = CFileException(
            cause == CFileException::none ? CFileException::genericException : cause, os, path);
    }
    return false;
}

void CFile::ThrowLastError() {
    CFileException::ThrowOsError(m_file.LastErrorCode(), m_fileName);
}

uint64_t CFile::Seek(int64_t offset, SeekPosition from) {
    platform::SeekOrigin origin = from == begin     ? platform::SeekOrigin::kBegin
                                  : from == current ? platform::SeekOrigin::kCurrent
                                                    : platform::SeekOrigin::kEnd;
    int64_t pos = m_file.Seek(offset, origin);
    // Checked before the cast: a negative position would turn into a huge unsigned one. The cause
    // is badSeek whatever the OS error says.
    if (pos < 0) {
        // A seek before the start of the file is refused by the OS or here.
        throw CFileException(CFileException::badSeek, m_file.LastErrorCode(), m_fileName);
    }
    return static_cast<uint64_t>(pos);
}

uint64_t CFile::GetLength() {
    int64_t n = m_file.Length();
    if (n < 0) ThrowLastError();
    return static_cast<uint64_t>(n);
}

uint64_t CFile::GetPosition() {
    int64_t pos = m_file.Tell();
    if (pos < 0) ThrowLastError();
    return static_cast<uint64_t>(pos);
}

uint32_t CFile::Read(void* buffer, uint32_t count) {
    // An empty read returns before the file or the buffer is touched, so it cannot raise.
    if (count == 0) return 0;
    int64_t n = m_file.Read(buffer, count);
    // Only a negative count is a failure; 0 is passed on to the caller as the end of the file.
    if (n < 0) ThrowLastError();
    return static_cast<uint32_t>(n);
}

void CFile::Write(const void* buffer, uint32_t count) {
    if (count == 0) return;
    if (!m_file.Write(buffer, count)) {
        long os = m_file.LastErrorCode();
        // A write that could not be completed counts as a full disk unless the OS
        // said something else.
        int cause = CFileException::CauseFromOsError(os);
        throw CFileException(cause == CFileException::none ? CFileException::diskFull : cause, os,
                             m_fileName);
    }
}

void CFile::Flush() {
    if (!m_file.Flush()) ThrowLastError();
}

// Only the handle goes; m_fileName stays, so GetFilePath still gives the path afterwards.
void CFile::Close() {
    m_file.Close();
}

}  // namespace kelvra
