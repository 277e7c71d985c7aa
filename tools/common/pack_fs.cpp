#include "tools/common/pack_fs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/codepage.h"
#include "platform/file.h"
#include "tools/common/pack_names.h"
#include "tools/common/pack_output.h"
#include "tools/common/pack_path.h"
#include "tools/common/pack_progress.h"

namespace fs = std::filesystem;

namespace pack {
namespace {

constexpr size_t kMaxArchivePath = 2047;

int64_t ToUnixSeconds(fs::file_time_type t) {
    auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

std::string Join(const std::vector<std::string>& parts) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) s += '\\';
        s += parts[i];
    }
    return s;
}

// Walks the whole tree and records every problem instead of stopping at the
// first, so one run shows the publisher all there is to fix.
struct Walker {
    GameTree* tree;
    NameCheck* check;
    const ScanOptions& options;
    std::vector<fs::path> chain;  // real folders from the root down, to stop link loops

    // folder: on-disk folder; parts/relative: where it is in the archive.
    void Walk(const fs::path& folder, const std::vector<std::string>& parts,
              const std::string& relative) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        std::vector<std::pair<std::string, fs::directory_entry>> children;
        for (; !ec && it != end; it.increment(ec)) {
            std::string name;
            if (!NarrowPath(it->path().filename(), &name)) {
                check->Add(ShownPath(it->path()) + ": the name " + NotInPathCodePage());
                continue;
            }
            children.emplace_back(std::move(name), *it);
        }
        if (ec) {
            check->Add(ShownPath(folder) + ": cannot list the folder: " + ec.message());
            return;
        }
        std::sort(children.begin(), children.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, entry] : children) {
            if (parts.empty() && !options.skipTopFolder.empty() &&
                FoldArchivePath(name) == FoldArchivePath(options.skipTopFolder) &&
                entry.is_directory(ec)) {
                continue;
            }
            std::string childRelative = relative.empty() ? name : relative + "/" + name;
            std::string converted;
            bool named = true;
            if (options.checkNames) {
                named = check->Check(relative, NarrowToUtf8(name), childRelative, &converted,
                                     entry.is_directory(ec));
            } else {
                converted = name;
            }
            if (options.notFiles &&
                (entry.is_symlink(ec) || (!entry.is_directory(ec) && !entry.is_regular_file(ec)))) {
                options.notFiles->push_back(
                    Shown(childRelative) +
                    (entry.is_symlink(ec) ? ": a link" : ": not a regular file") +
                    "; the updater never opens or writes through it");
                continue;
            }
            if (entry.is_symlink(ec) && !options.followSymlinks) {
                std::error_code rc;
                check->Add(ShownPath(entry.path()) + ": a symbolic link (to " +
                           ShownPath(fs::read_symlink(entry.path(), rc)) +
                           "); links are not taken (--follow-symlinks takes their targets)");
                continue;
            }
            std::vector<std::string> childParts = parts;
            childParts.push_back(named ? converted : name);
            std::string archivePath = Join(childParts);
            if (named && archivePath.size() > kMaxArchivePath) {
                check->Add(Shown(childRelative) + ": the archive path is longer than 2047 bytes");
            }
            fs::file_status status = entry.status(ec);  // follows links
            if (ec) {
                check->Add(ShownPath(entry.path()) + ": cannot read: " + ec.message());
                continue;
            }
            if (fs::is_directory(status)) {
                fs::path real = fs::canonical(entry.path(), ec);
                if (!ec && std::find(chain.begin(), chain.end(), real) != chain.end()) {
                    check->Add(ShownPath(entry.path()) + ": a link back to a folder above it");
                    continue;
                }
                tree->folders.push_back(childParts);
                chain.push_back(real);
                Walk(entry.path(), childParts, childRelative);
                chain.pop_back();
            } else if (fs::is_regular_file(status)) {
                TreeFile f;
                if (!NarrowPath(entry.path(), &f.diskPath)) {
                    check->Add(ShownPath(entry.path()) + ": the path " + NotInPathCodePage());
                    continue;
                }
                f.relative = childRelative;
                f.components = std::move(childParts);
                f.archivePath = std::move(archivePath);
                FileFacts facts;
                std::string error;
                if (!StatRegularFile(f.diskPath, &facts, &error)) {
                    check->Add(error);
                    continue;
                }
                if (facts.size > 0xFFFFFFFFu) {
                    check->Add(Shown(f.diskPath) +
                               ": 4 GiB or larger; an archive entry holds at most 4 GiB - 1 bytes");
                    continue;
                }
                f.size = facts.size;
                f.mtime = facts.mtime;
                f.executable = facts.executable;
                if (named) tree->files.push_back(std::move(f));
            } else {
                check->Add(ShownPath(entry.path()) + ": neither a file nor a folder");
            }
        }
    }
};

}  // namespace

bool StatRegularFile(const std::string& path, FileFacts* facts, std::string* error) {
    std::error_code ec;
    const fs::path file = FsPath(path);
    fs::file_status status = fs::status(file, ec);
    if (ec) {
        *error = Shown(path) + ": " + ec.message();
        return false;
    }
    if (!fs::is_regular_file(status)) {
        *error = Shown(path) +
                 (fs::is_directory(status) ? ": is a folder, not a file" : ": not a regular file");
        return false;
    }
    uintmax_t size = fs::file_size(file, ec);
    if (ec) {
        *error = Shown(path) + ": " + ec.message();
        return false;
    }
    fs::file_time_type t = fs::last_write_time(file, ec);
    if (ec) {
        *error = Shown(path) + ": " + ec.message();
        return false;
    }
    facts->size = size;
    facts->mtime = ToUnixSeconds(t);
    fs::perms p = status.permissions();
    facts->executable =
        (p & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
        fs::perms::none;
    return true;
}

bool ScanGameTree(const std::string& root, unsigned codePage, GameTree* tree, std::string* error,
                  const ScanOptions& options) {
    std::error_code ec;
    const fs::path folder = FsPath(root);
    if (!fs::is_directory(folder, ec)) {
        *error = Shown(root) + (fs::exists(folder, ec) ? ": not a folder" : ": no such folder");
        return false;
    }
    *tree = GameTree();
    NameCheck check(codePage);
    Walker w{tree, &check, options, {fs::canonical(folder, ec)}};
    w.Walk(folder, {}, std::string());
    if (!check.ok()) {
        *error = Shown(root) + ": " + check.Report();
        return false;
    }
    // Children were visited in on-disk name order; the archive order is by
    // the converted bytes, level by level.
    std::sort(tree->files.begin(), tree->files.end(),
              [](const TreeFile& a, const TreeFile& b) { return a.components < b.components; });
    std::sort(tree->folders.begin(), tree->folders.end());
    return true;
}

void WarnIfBuildRoot(const char* command, const std::string& folder) {
    if (Quiet()) return;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(FsPath(folder), ec)) {
        if (FoldArchivePath(ShownPath(entry.path().filename())) == "game.exe") {
            std::fprintf(stderr,
                         "kelvra-pack %s: warning: %s holds game.exe: a build root where a "
                         "resource tree was expected? (the resource tree is %s/data)\n",
                         command, folder.c_str(), folder.c_str());
            return;
        }
    }
}

bool IsWithin(const std::string& path, const std::string& folder) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(FsPath(path), ec), ec);
    fs::path f = fs::weakly_canonical(fs::absolute(FsPath(folder), ec), ec);
    auto [fi, pi] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    // A trailing separator leaves an empty last element in f.
    return fi == f.end() || (std::next(fi) == f.end() && fi->empty());
}

bool SetModifiedTime(const std::string& path, int64_t seconds) {
    std::error_code ec;
    auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    fs::last_write_time(FsPath(path), std::chrono::file_clock::from_sys(sys), ec);
    return !ec;
}

std::string FoldArchivePath(const std::string& path) {
    std::string s = path;
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool SameContent(const std::string& a, const std::string& b, bool* same, std::string* error) {
    platform::File fa, fb;
    if (!fa.Open(a, platform::kRead)) {
        *error = OsError(Shown(a), "cannot open", fa.LastErrorCode());
        return false;
    }
    if (!fb.Open(b, platform::kRead)) {
        *error = OsError(Shown(b), "cannot open", fb.LastErrorCode());
        return false;
    }
    const int64_t length = fa.Length();
    if (length < 0) {
        *error = OsError(Shown(a), "cannot read", fa.LastErrorCode());
        return false;
    }
    if (length != fb.Length()) {
        *same = false;
        return true;
    }
    // Buffers no larger than the file (one byte more, to see its end in one
    // read): a diff compares thousands of small files, and zeroing two large
    // buffers for each took most of its time.
    static constexpr uint64_t kChunk = 1 << 18;
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kChunk, uint64_t(length) + 1));
    std::vector<char> ba(chunk), bb(chunk);
    for (;;) {
        int64_t na = fa.Read(ba.data(), chunk);
        int64_t nb = fb.Read(bb.data(), chunk);
        if (na < 0 || nb < 0) {
            *error = OsError(Shown(na < 0 ? a : b), "cannot read",
                             na < 0 ? fa.LastErrorCode() : fb.LastErrorCode());
            return false;
        }
        if (na != nb || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) {
            *same = false;
            return true;
        }
        if (na == 0) {
            *same = true;
            return true;
        }
    }
}

}  // namespace pack
