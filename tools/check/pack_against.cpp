#include "tools/check/pack_against.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/codepage.h"
#include "tools/check/pack_index.h"
#include "tools/common/pack_fs.h"
#include "tools/common/pack_output.h"
#include "tools/common/pack_path.h"

namespace pack {
namespace {

// The files the game and the updater keep beside the build's own (the
// updater's folder lock stays, empty, after every run).
const char* const kUpdaterFiles[] = {"data.kvh", "data.kvf", "version.ini", "kelvraupdate.lock"};

// True when the body at [offset, offset + length) of data equals the file.
bool SameBody(platform::File& data, const kelvra::ArchiveEntry& e, const TreeFile& f, bool* same,
              std::string* error) {
    *same = false;
    if (e.length != f.size) return true;
    platform::File in;
    if (!in.Open(f.diskPath, platform::kRead)) {
        *error = OsError(f.diskPath, "cannot open", in.LastErrorCode());
        return false;
    }
    static constexpr size_t kChunk = 1 << 18;
    std::vector<char> a(kChunk), b(kChunk);
    uint64_t at = e.offset, left = e.length;
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
        if (data.ReadAt(at, a.data(), n) != static_cast<int64_t>(n)) return true;  // cut short
        if (in.Read(b.data(), n) != static_cast<int64_t>(n)) {
            *error = OsError(f.diskPath, "cannot read", in.LastErrorCode());
            return false;
        }
        if (std::memcmp(a.data(), b.data(), n) != 0) return true;
        at += n;
        left -= n;
    }
    *same = true;
    return true;
}

void Sort(Differences* d) {
    std::sort(d->missing.begin(), d->missing.end());
    std::sort(d->extra.begin(), d->extra.end());
    std::sort(d->different.begin(), d->different.end());
}

}  // namespace

bool CompareWithBuild(const std::string& gameDir, const kelvra::IndexImage& index,
                      platform::File& data, const std::string& buildRoot, unsigned codePage,
                      Differences* differences, std::string* error) {
    *differences = Differences();
    ScanOptions options;
    options.followSymlinks = true;
    options.skipTopFolder = "data";
    GameTree buildLoose, gameLoose, buildData;
    // The game as the updater sees it: nothing through a link.
    ScanOptions installed = options;
    installed.checkNames = false;
    installed.followSymlinks = false;
    installed.notFiles = &differences->notFiles;
    if (!ScanGameTree(buildRoot, codePage, &buildLoose, error, options) ||
        !ScanGameTree(gameDir, codePage, &gameLoose, error, installed)) {
        return false;
    }
    options.skipTopFolder.clear();
    if (!ScanGameTree(buildRoot + "/data", codePage, &buildData, error, options)) return false;

    // Loose files by their names on disk, matched ignoring letter case as
    // Windows does.
    // The updater's own files are no loose files on either side: a build
    // that carries its Version.ini never ships it (the game's records the
    // installed version instead).
    auto updaterFile = [](const TreeFile& f) {
        const std::string key = FoldArchivePath(f.relative);
        return f.components.size() == 1 &&
               std::any_of(std::begin(kUpdaterFiles), std::end(kUpdaterFiles),
                           [&](const char* n) { return key == n; });
    };
    std::map<std::string, const TreeFile*> game;
    for (const auto& f : gameLoose.files) {
        const std::string key = FoldArchivePath(f.relative);
        if (updaterFile(f)) continue;
        auto [it, fresh] = game.emplace(key, &f);
        if (!fresh) {
            differences->caseClashes.push_back(it->second->relative + " and " + f.relative +
                                               " differ only in letter case");
        }
    }
    for (const auto& f : buildLoose.files) {
        if (updaterFile(f)) continue;
        auto it = game.find(FoldArchivePath(f.relative));
        if (it == game.end()) {
            differences->missing.push_back(f.relative);
            continue;
        }
        bool same = false;
        if (it->second->size == f.size &&
            !SameContent(it->second->diskPath, f.diskPath, &same, error)) {
            return false;
        }
        if (!same) differences->different.push_back(f.relative);
        game.erase(it);
    }
    for (const auto& [key, f] : game) differences->extra.push_back(f->relative);

    // Archive entries against data/.
    std::map<std::string, const TreeFile*> wanted;
    for (const auto& f : buildData.files) wanted[FoldArchivePath(f.archivePath)] = &f;
    bool ok = ForEachEntry(index.root, [&](const EntryVisit& v) {
        const std::string path = v.ArchivePath();
        std::string shown = platform::Printable(path, codePage);
        std::replace(shown.begin(), shown.end(), '\\', '/');
        auto it = wanted.find(FoldArchivePath(path));
        if (it == wanted.end()) {
            differences->extra.push_back("data/" + ShownUtf8(shown));
            return true;
        }
        bool same = false;
        if (!SameBody(data, *v.entry, *it->second, &same, error)) return false;
        if (!same) {
            differences->different.push_back("data/" + it->second->relative);
        }
        wanted.erase(it);
        return true;
    });
    if (!ok) return false;
    for (const auto& [key, f] : wanted) differences->missing.push_back("data/" + f->relative);
    Sort(differences);
    return true;
}

}  // namespace pack
