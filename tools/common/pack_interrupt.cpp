#include "tools/common/pack_interrupt.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/interrupt.h"
#include "tools/common/pack_path.h"

namespace fs = std::filesystem;

namespace pack {
namespace {

std::recursive_mutex& Lock() {
    static std::recursive_mutex lock;
    return lock;
}

std::map<std::string, int>& Registered() {
    static std::map<std::string, int> paths;
    return paths;
}

// On the interrupt's own thread. The lock is never given back: the process
// ends with it held, so no creation starts after the removal.
void RemoveRegistered() {
    Lock().lock();
    for (const auto& [path, count] : Registered()) {
        std::error_code ec;
        fs::remove_all(FsPath(path), ec);
    }
    std::fputs("kelvra-pack: interrupted; what this run had begun is removed\n", stderr);
    std::fflush(stderr);
}

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

void RemoveWorkOnInterrupt() {
    platform::EndOnInterrupt(RemoveRegistered);
}

void InterruptCleanup::Register(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    Unregister();
    m_path = path;
    ++Registered()[m_path];
}

void InterruptCleanup::Unregister() {
    if (m_path.empty()) return;
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto it = Registered().find(m_path);
    if (it != Registered().end() && --it->second == 0) Registered().erase(it);
    m_path.clear();
}

CreationGate::CreationGate() : m_lock(Lock()) {}

void RemoveLeftoversOfDeadRuns(const std::string& target) {
    const fs::path path = FsPath(target).lexically_normal();
    std::string name;
    if (!NarrowPath(path.filename(), &name) || name.empty()) return;
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    std::vector<fs::path> dead;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate;
        if (!NarrowPath(it->path().filename(), &candidate)) continue;
        // name + ".<process>.<n>.tmp"
        const std::string suffix = ".tmp";
        if (candidate.size() <= name.size() + suffix.size() + 4 ||
            candidate.compare(0, name.size() + 1, name + ".") != 0 ||
            candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string middle =
            candidate.substr(name.size() + 1, candidate.size() - name.size() - 1 - suffix.size());
        const size_t dot = middle.find('.');
        if (dot == std::string::npos || !AllDigits(middle.substr(0, dot)) ||
            !AllDigits(middle.substr(dot + 1)) || dot > 9) {
            continue;
        }
        const unsigned long process = std::stoul(middle.substr(0, dot));
        if (!platform::ProcessRuns(process)) dead.push_back(it->path());  // never our own
    }
    for (const auto& leftover : dead) fs::remove_all(leftover, ec);
}

}  // namespace pack
