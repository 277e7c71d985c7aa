// An output file that appears whole or not at all: written to a temporary file
// beside its final path, flushed, and renamed over it on Commit. Dropped without
// Commit (an error on the way), the temporary file is removed again.
#pragma once

#include <string>

#include "platform/file.h"

namespace pack {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the temporary file (read-write: writers may seek back and patch).
    bool Open(const std::string& path, std::string* error);
    platform::File& file() { return m_file; }
    const std::string& path() const { return m_path; }

    bool Write(const void* data, size_t size, std::string* error);
    // Flush, close, rename over the final path.
    bool Commit(std::string* error);

  private:
    platform::File m_file;
    std::string m_path;
    std::string m_tempPath;
    bool m_committed = false;
};

// "PATH: what went wrong: OS text" for an OS failure on path.
std::string OsError(const std::string& path, const std::string& what, int error);

}  // namespace pack
