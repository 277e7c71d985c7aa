// A file read through the system's page mapping: the delta's decoder takes
// its reference (the old version of a file, possibly several GB) as plain
// memory, and a mapping gives it that without a copy in the process's heap.
// Views are made per slice and dropped after use, so that the pages a slice
// brought in leave the process's resident set with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/native_handle.h"

namespace platform {

class MappedView;

// The file stays open from Open to Close, so that what was checked is what
// is read; on Windows others may read it meanwhile but not write it. POSIX
// cannot forbid that: a file cut short by another process while mapped
// faults (SIGBUS) on the lost pages.
class MappedFile {
  public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // False on failure; LastError() tells why and the object stays closed.
    // Only a regular file is opened (platform::File's rules), read-only and
    // with writers shut out.
    bool Open(const std::string& path);
    // Maps a file the caller opened for reading (the game folder's door
    // opens the updater's files); the mapping owns it from here.
    bool Open(File&& file);
    bool IsOpen() const { return m_file.IsOpen(); }
    void Close();

    uint64_t Size() const { return m_size; }
    const std::string& Path() const { return m_path; }

    // Maps [offset, offset + length) of the file; false when the range is not
    // inside the file, or when the system refuses (LastError() tells why). An
    // empty range gives an empty view.
    bool Map(uint64_t offset, uint64_t length, MappedView* view) const;

  private:
    // The OS's part of Map: maps length bytes from start, a multiple of
    // Granularity(); nullptr on failure.
    void* MapAligned(uint64_t start, size_t length) const;
    static uint64_t Granularity();

    File m_file;
    NativeHandle m_mapping = kNoHandle;  // Windows: the section object; POSIX: unused
    uint64_t m_size = 0;
    std::string m_path;
};

class MappedView {
  public:
    MappedView() = default;
    ~MappedView() { Reset(); }
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;

    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    void Reset();

  private:
    static void Unmap(void* base, size_t length);

    friend class MappedFile;
    // The system maps from a multiple of its granularity: m_base is where
    // the mapping starts, m_data where the asked range starts inside it.
    void* m_base = nullptr;
    size_t m_baseLength = 0;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace platform
