#include "tests/support/scratch_folder.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

long ProcessId() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

// Tests and fuzz inputs may make files read-only; that must not stop a clean-up.
void GiveBackWriteAccess(const std::string& path) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& tag, const std::string& root) {
    static std::atomic<unsigned> counter{0};
    std::string name = tag;
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == ':') c = '_';
    }
    const fs::path base = root.empty() ? fs::temp_directory_path() : fs::path(root);
    fs::create_directories(base);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path dir = base / ("kelvra-" + name + "-" + std::to_string(ProcessId()) + "-" +
                                     std::to_string(counter++));
        // create_directory is false when the folder is there already: someone
        // else's, left alone.
        if (fs::create_directory(dir)) {
            m_path = dir.string();
            return;
        }
    }
    throw std::runtime_error("no free scratch folder name under " + base.string());
}

ScratchFolder::~ScratchFolder() {
    GiveBackWriteAccess(m_path);
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::string ScratchFolder::File(const std::string& name) const {
    return (fs::path(m_path) / name).string();
}

void ScratchFolder::Clear() const {
    GiveBackWriteAccess(m_path);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_path, ec)) fs::remove_all(entry, ec);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

bool Exists(const std::string& path) {
    return fs::exists(path);
}

std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ListTree(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(path))
        names.push_back(fs::relative(e.path(), path).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testsupport
