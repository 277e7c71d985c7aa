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

// A folder of this process under the system's temporary folder, emptied for
// every input and removed when the process ends normally.
class Scratch {
  public:
    Scratch() {
        namespace fs = std::filesystem;
        const char* base = std::getenv("KELVRA_FUZZ_SCRATCH");
        fs::path root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
        for (unsigned n = 0;; ++n) {
            fs::path candidate =
                root / ("kelvra-fuzz-" + std::to_string(std::rand()) + "-" + std::to_string(n));
            std::error_code ec;
            if (fs::create_directories(candidate, ec)) {
                m_root = candidate;
                break;
            }
        }
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Empties the folder (and gives write permission back to anything an
    // input made read-only, so the next input starts clean).
    void Reset() {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(m_root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        for (const auto& entry : fs::directory_iterator(m_root, ec)) fs::remove_all(entry, ec);
    }

    std::string Path(const std::string& name) const { return (m_root / name).string(); }
    const std::filesystem::path& Root() const { return m_root; }

    void Write(const std::string& name, std::string_view bytes) const {
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<uint8_t> Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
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

    bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

  private:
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
