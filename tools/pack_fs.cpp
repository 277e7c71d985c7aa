#include "tools/pack_fs.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/codepage.h"
#include "platform/file.h"
#include "tools/pack_output.h"

namespace fs = std::filesystem;

namespace pack {
namespace {

constexpr size_t kMaxName = 255;
constexpr size_t kMaxArchivePath = 2047;

int64_t ToUnixSeconds(fs::file_time_type t) {
    auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

bool ConvertName(const std::string& name, const std::string& relative, unsigned codePage,
                 std::string* out, std::string* error) {
    if (name.find('\\') != std::string::npos) {
        *error = relative +
                 ": the name holds a backslash, which the archive takes for a folder separator";
        return false;
    }
    // A tab or a line break could not be named in a deletion list line.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            *error = relative + ": the name holds a control character";
            return false;
        }
    }
    if (!platform::Utf8ToCodePage(name, codePage, out)) {
        *error = relative + ": the name '" + name + "' cannot be written in code page " +
                 std::to_string(codePage);
        return false;
    }
    if (out->empty() || out->size() > kMaxName) {
        *error = relative + ": the name is " + std::to_string(out->size()) +
                 " bytes in code page " + std::to_string(codePage) + " (1 to 255 allowed)";
        return false;
    }
    return true;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) s += '\\';
        s += parts[i];
    }
    return s;
}

struct Walker {
    unsigned codePage;
    GameTree* tree;
    std::string* error;

    // folder: on-disk folder; parts/relative: where it is in the archive.
    bool Walk(const fs::path& folder, const std::vector<std::string>& parts,
              const std::string& relative) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        if (ec) {
            *error = folder.string() + ": cannot list the folder: " + ec.message();
            return false;
        }
        // Sibling names folded to ASCII lower case -> the name that took it.
        std::map<std::string, std::string> seen;
        std::vector<std::pair<std::string, fs::directory_entry>> children;
        for (; it != end; it.increment(ec)) {
            children.emplace_back(it->path().filename().string(), *it);
        }
        if (ec) {
            *error = folder.string() + ": cannot list the folder: " + ec.message();
            return false;
        }
        std::sort(children.begin(), children.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, entry] : children) {
            std::string childRelative = relative.empty() ? name : relative + "/" + name;
            std::string converted;
            if (!ConvertName(name, childRelative, codePage, &converted, error)) return false;
            std::string folded = FoldArchivePath(converted);
            auto clash = seen.find(folded);
            if (clash != seen.end()) {
                *error = childRelative + ": differs from '" + clash->second +
                         "' only in letter case, and archive names ignore case";
                return false;
            }
            seen[folded] = name;
            std::vector<std::string> childParts = parts;
            childParts.push_back(converted);
            std::string archivePath = Join(childParts);
            if (archivePath.size() > kMaxArchivePath) {
                *error = childRelative + ": the archive path is longer than 2047 bytes";
                return false;
            }
            fs::file_status status = entry.status(ec);  // follows links
            if (ec) {
                *error = entry.path().string() + ": cannot read: " + ec.message();
                return false;
            }
            if (fs::is_directory(status)) {
                if (entry.is_symlink(ec)) {
                    *error =
                        entry.path().string() + ": a symbolic link to a folder is not followed";
                    return false;
                }
                tree->folders.push_back(childParts);
                if (!Walk(entry.path(), childParts, childRelative)) return false;
            } else if (fs::is_regular_file(status)) {
                TreeFile f;
                f.diskPath = entry.path().string();
                f.relative = childRelative;
                f.components = std::move(childParts);
                f.archivePath = std::move(archivePath);
                FileFacts facts;
                if (!StatRegularFile(f.diskPath, &facts, error)) return false;
                if (facts.size > 0xFFFFFFFFu) {
                    *error = f.diskPath +
                             ": 4 GiB or larger; an archive entry holds at most 4 GiB - 1 bytes";
                    return false;
                }
                f.size = facts.size;
                f.mtime = facts.mtime;
                tree->files.push_back(std::move(f));
            } else {
                *error = entry.path().string() + ": neither a file nor a folder";
                return false;
            }
        }
        return true;
    }
};

}  // namespace

bool StatRegularFile(const std::string& path, FileFacts* facts, std::string* error) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec) {
        *error = path + ": " + ec.message();
        return false;
    }
    if (!fs::is_regular_file(status)) {
        *error = path +
                 (fs::is_directory(status) ? ": is a folder, not a file" : ": not a regular file");
        return false;
    }
    uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        *error = path + ": " + ec.message();
        return false;
    }
    fs::file_time_type t = fs::last_write_time(path, ec);
    if (ec) {
        *error = path + ": " + ec.message();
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

bool ScanGameTree(const std::string& root, unsigned codePage, GameTree* tree, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        *error = root + (fs::exists(root, ec) ? ": not a folder" : ": no such folder");
        return false;
    }
    *tree = GameTree();
    Walker w{codePage, tree, error};
    if (!w.Walk(fs::path(root), {}, std::string())) return false;
    // Children were visited in on-disk name order; the archive order is by
    // the converted bytes, level by level.
    std::sort(tree->files.begin(), tree->files.end(),
              [](const TreeFile& a, const TreeFile& b) { return a.components < b.components; });
    std::sort(tree->folders.begin(), tree->folders.end());
    return true;
}

bool IsWithin(const std::string& path, const std::string& folder) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    auto [fi, pi] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    // A trailing separator leaves an empty last element in f.
    return fi == f.end() || (std::next(fi) == f.end() && fi->empty());
}

bool SetModifiedTime(const std::string& path, int64_t seconds) {
    std::error_code ec;
    auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(sys), ec);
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
        *error = OsError(a, "cannot open", fa.LastErrorCode());
        return false;
    }
    if (!fb.Open(b, platform::kRead)) {
        *error = OsError(b, "cannot open", fb.LastErrorCode());
        return false;
    }
    if (fa.Length() != fb.Length()) {
        *same = false;
        return true;
    }
    static constexpr size_t kChunk = 1 << 18;
    std::vector<char> ba(kChunk), bb(kChunk);
    for (;;) {
        int64_t na = fa.Read(ba.data(), kChunk);
        int64_t nb = fb.Read(bb.data(), kChunk);
        if (na < 0 || nb < 0) {
            *error = OsError(na < 0 ? a : b, "cannot read",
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
