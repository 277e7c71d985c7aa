// An output file that appears whole or not at all: a platform::Replacement of
// its final path, committed on Commit. Dropped without Commit (an error on the
// way), the temporary file is removed again.
#pragma once

#include <string>

#include "platform/file.h"
#include "platform/replace.h"
#include "tools/pack_interrupt.h"

namespace pack {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the temporary file (read-write: writers may seek back and patch).
    bool Open(const std::string& path, std::string* error);
    platform::File& file() { return m_replacement.file(); }
    const std::string& path() const { return m_replacement.Target(); }

    bool Write(const void* data, size_t size, std::string* error);
    // Flush, close, rename over the final path, sync its folder.
    bool Commit(std::string* error);

  private:
    // Declared before the replacement, so destroyed after it: the temporary
    // file stays registered until the replacement has removed it.
    InterruptCleanup m_cleanup;
    platform::Replacement m_replacement;
};

// "PATH: what went wrong: OS text" for an OS failure on path.
std::string OsError(const std::string& path, const std::string& what, int error);

}  // namespace pack
