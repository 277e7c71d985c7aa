// A folder of its own for one test (or one fuzz process), removed with
// everything in it at the end; and whole-file reads and writes for checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The current GoogleTest test as "Suite.Name" ("test" outside one). Defined
// beside the unit tests only, so the fuzz targets need no GoogleTest: they
// name their folders themselves.
std::string CurrentTestName();

class ScratchFolder {
  public:
    // A new folder under root (default: the system's temporary folder) named
    // after tag, the process and a count. It is made with an exclusive create,
    // never taken over, so two runs of the suite at once never share one.
    explicit ScratchFolder(const std::string& tag = CurrentTestName(),
                           const std::string& root = "");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return m_path; }
    // path + separator + name
    std::string File(const std::string& name) const;
    std::string operator/(const std::string& name) const { return File(name); }

    // Empties the folder, read-only contents included.
    void Clear() const;

  private:
    std::string m_path;
};

using Bytes = std::vector<uint8_t>;

// Throw std::runtime_error when the file cannot be written whole.
void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, const std::string& text);
// The file's bytes; "<missing>" when it cannot be opened, so that a missing
// file never equals an expected empty one.
std::string ReadFile(const std::string& path);
// The file's bytes; empty when it cannot be opened.
Bytes ReadBytes(const std::string& path);
bool Exists(const std::string& path);
// Names in a folder (files and folders), sorted.
std::vector<std::string> ListFolder(const std::string& path);
// Every name below path at any depth, relative to it, '/'-separated and sorted.
std::vector<std::string> ListTree(const std::string& path);

}  // namespace testsupport
