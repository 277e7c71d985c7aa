// A small file class for the ZIP reader, over platform::File: open flags and
// seek origins as the reader uses them, and failures raised as CFileException
// (by value) with the cause, the OS error and the file name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "zip/exception.h"

namespace kelvra {

class CFileException : public CException {
  public:
    enum Cause : int {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    CFileException(int cause = none, long osError = -1, std::string fileName = std::string())
        : m_cause(cause), m_osError(osError), m_fileName(std::move(fileName)) {}

    // The OS's text for the error, with the file name.
    bool GetErrorMessage(std::string* text) const override;
    const char* what() const noexcept override { return "file error"; }

    // A cause from an OS error number of platform::LastError().
    static int CauseFromOsError(long osError);
    [[noreturn]] static void ThrowOsError(long osError, const std::string& fileName);

    int m_cause;
    long m_osError;
    std::string m_fileName;
};

class CFile {
  public:
    // Open flags; the values are those the archive formats' tools have always used,
    // so 0x1021 is create + write + deny writers.
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareDenyWrite = 0x0020,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    CFile() = default;
    virtual ~CFile() = default;  // closes the handle if still open, without raising
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens path. On failure: fills *error (when given) and returns false, the
    // object stays closed. modeCreate without modeNoTruncate truncates.
    virtual bool Open(const std::string& path, unsigned flags, CFileException* error = nullptr);
    // Opens on the file source has open (a duplicate of its handle): the file
    // it was opened as, even after its name was given to another.
    virtual bool OpenDuplicate(const platform::File& source, CFileException* error = nullptr);
    // Raising forms: Open, Seek, Read, Write, Flush and Close throw CFileException.
    virtual uint64_t Seek(int64_t offset, SeekPosition from);
    virtual uint64_t GetLength();
    virtual uint64_t GetPosition();
    // Bytes read, fewer only at the end of the file.
    virtual uint32_t Read(void* buffer, uint32_t count);
    virtual void Write(const void* buffer, uint32_t count);
    // Makes what was written durable.
    virtual void Flush();
    virtual void Close();
    // Closes without raising (after a failure).
    void Abort() { m_file.Close(); }

    bool IsOpen() const { return m_file.IsOpen(); }
    // The path as given to Open (empty before the first Open).
    const std::string& GetFilePath() const { return m_fileName; }

  protected:
    [[noreturn]] void ThrowLastError();

    platform::File m_file;
    std::string m_fileName;
};

}  // namespace kelvra
