// Shared pieces of the fuzz targets: a scratch folder of this process, files
// written into it, and the split of one input into several files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace fuzz {

// The parts of a multi-file input are separated by this marker. The corpus
// generator writes it, and libFuzzer picks it up as a dictionary word.
inline constexpr std::string_view kPartMarker = "#KVFILE#";

// Splits data at every marker; always at least one part.
inline std::vector<std::string_view> SplitParts(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = all.find(kPartMarker, start);
        if (at == std::string_view::npos) break;
        parts.push_back(all.substr(start, at - start));
        start = at + kPartMarker.size();
    }
    parts.push_back(all.substr(start));
    return parts;
}

// A folder of this process under KELVRA_FUZZ_SCRATCH (or the system's
// temporary folder), emptied for every input and removed when the process
// ends normally.
class Scratch {
  public:
    Scratch() : m_folder("fuzz", RootFolder()), m_root(m_folder.path()) {}

    // Empties the folder (and gives write permission back to anything an
    // input made read-only, so the next input starts clean).
    void Reset() { m_folder.Clear(); }

    std::string Path(const std::string& name) const { return m_folder.File(name); }
    const std::filesystem::path& Root() const { return m_root; }

    void Write(const std::string& name, std::string_view bytes) const {
        testsupport::WriteFile(Path(name), std::string(bytes));
    }

    std::vector<uint8_t> Read(const std::string& name) const {
        return testsupport::ReadBytes(Path(name));
    }

    uint64_t Size(const std::string& name) const {
        std::error_code ec;
        uint64_t size = std::filesystem::file_size(Path(name), ec);
        return ec ? 0 : size;
    }

    // length bytes from offset (fewer when the file ends first).
    std::string ReadAt(const std::string& name, uint64_t offset, size_t length) const {
        std::ifstream in(Path(name), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::string out(length, '\0');
        in.read(out.data(), static_cast<std::streamsize>(length));
        out.resize(in ? length : static_cast<size_t>(in.gcount()));
        return out;
    }

    bool Exists(const std::string& name) const { return testsupport::Exists(Path(name)); }

  private:
    static std::string RootFolder() {
        const char* base = std::getenv("KELVRA_FUZZ_SCRATCH");
        return base != nullptr ? base : "";
    }

    testsupport::ScratchFolder m_folder;
    std::filesystem::path m_root;
};

// A property that must hold for every input: its failure is a finding.
#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

}  // namespace fuzz
