// kelvra-pack diff: the update between two builds of a game's data folder -
// every new or changed file as an update archive, the files that are gone as
// a deletion list.
#include <cstdio>
#include <set>

#include "tools/cli/commands.h"
#include "tools/common/pack_args.h"
#include "tools/common/pack_compare.h"
#include "tools/common/pack_output.h"
#include "tools/release/pack_archive.h"

namespace pack {
namespace {

const char kUsage[] =
    "usage: kelvra-pack diff OLD_DIR NEW_DIR -o OUT_DIR --version N [--codepage CP]\n"
    "                        [--earlier DIR]... [--follow-symlinks]\n"
    "\n"
    "Compares two builds of a game's data folder by content (not by time) and\n"
    "writes into OUT_DIR (made when missing):\n"
    "  update.kvh, update.kvf  every file of NEW_DIR that is new or whose bytes\n"
    "                          differ from OLD_DIR's (the index header carries N)\n"
    "  delete.lst              the archive paths of OLD_DIR's files that NEW_DIR\n"
    "                          no longer has, one per line, '\\' between names,\n"
    "                          CR LF line ends\n"
    "Paths match ignoring ASCII letter case, as the game's archive does; a file\n"
    "whose name changed only in case is taken as changed, so the new name arrives.\n"
    "When nothing is gone no delete.lst is written (and an old one in OUT_DIR is\n"
    "removed): the updater rewrites the game index whenever a list exists, even\n"
    "an empty one.\n"
    "\n"
    "  -o OUT_DIR     output folder\n"
    "  --version N    the game version this update brings (2 to 10)\n"
    "  --codepage CP  code page of the names (default 936)\n"
    "  --earlier DIR  an earlier build (repeatable): its files that NEW_DIR lacks\n"
    "                 join delete.lst too. The updater applies one delete.lst,\n"
    "                 the last one extracted, after its last step; so the last\n"
    "                 package must name what every earlier build had and the\n"
    "                 final one lacks (names the game no longer has are skipped)\n"
    "  --follow-symlinks  take the targets of symbolic links (refused otherwise)\n"
    "Names are checked as by `kelvra-pack pack`; every bad name is listed.\n"
    "\n"
    "Exit status: 0 written, 1 failed, 2 bad arguments.\n";

int Fail(const std::string& error) {
    std::fprintf(stderr, "kelvra-pack diff: %s\n", error.c_str());
    return 1;
}

bool WriteDeleteList(const std::string& path, const std::vector<const TreeFile*>& gone,
                     std::string* error) {
    std::string text;
    for (const TreeFile* f : gone) text += f->archivePath + "\r\n";
    OutputFile out;
    return out.Open(path, error) && out.Write(text.data(), text.size(), error) && out.Commit(error);
}

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"-o", "--version", "--codepage"}, {"--follow-symlinks"},
                    {"--earlier"})) {
        return UsageError("diff", args.error());
    }
    if (args.positional().size() != 2) return UsageError("diff", "give OLD_DIR and NEW_DIR");
    if (!args.Has("-o")) return UsageError("diff", "no output folder given (-o OUT_DIR)");
    uint32_t version = 0;
    unsigned codePage = 936;
    std::string error;
    if (!ParseVersion(args, false, &version, &error)) return UsageError("diff", error);
    if (!ParseCodePage(args, &codePage, &error)) return UsageError("diff", error);
    ScanOptions scan;
    scan.followSymlinks = args.Has("--follow-symlinks");
    const std::string outDir = args.Value("-o");

    for (const auto& input : args.positional()) {
        if (IsWithin(outDir, input)) {
            return Fail(outDir + ": the output folder lies inside " + input +
                        ", a build to compare");
        }
    }
    for (const auto& input : args.positional()) WarnIfBuildRoot("diff", input);
    GameTree oldTree, newTree;
    if (!ScanGameTree(args.positional()[0], codePage, &oldTree, &error, scan) ||
        !ScanGameTree(args.positional()[1], codePage, &newTree, &error, scan)) {
        return Fail(error);
    }
    TreeChanges changes;
    if (!CompareTrees(oldTree, newTree, &changes, &error)) return Fail(error);
    const std::vector<const TreeFile*>& update = changes.update;
    const std::vector<bool>& isNew = changes.isNew;
    const size_t added = changes.added, changed = changes.changed, unchanged = changes.unchanged;
    std::vector<const TreeFile*> gone = changes.gone;
    const size_t goneFromOld = gone.size();
    // Earlier builds add what they had and NEW_DIR lacks, each path once.
    std::set<std::string> listed, kept;
    for (const TreeFile* f : gone) listed.insert(FoldArchivePath(f->archivePath));
    for (const auto& f : newTree.files) kept.insert(FoldArchivePath(f.archivePath));
    std::vector<GameTree> earlierTrees(args.Values("--earlier").size());
    for (size_t i = 0; i < earlierTrees.size(); ++i) {
        if (!ScanGameTree(args.Values("--earlier")[i], codePage, &earlierTrees[i], &error, scan)) {
            return Fail(error);
        }
        for (const auto& f : earlierTrees[i].files) {
            std::string key = FoldArchivePath(f.archivePath);
            if (!kept.count(key) && listed.insert(key).second) gone.push_back(&f);
        }
    }

    if (!EnsureFolder(outDir, &error)) return Fail(error);
    ArchiveOutput out;
    out.indexPath = outDir + "/update.kvh";
    out.dataPath = outDir + "/update.kvf";
    out.version = version;
    ArchiveWritten written;
    // Only folders that receive a file: the merge creates the folders its files need.
    if (!WriteArchive(update, {}, out, &written, &error)) return Fail(error);
    const std::string listPath = outDir + "/delete.lst";
    if (!gone.empty()) {
        if (!WriteDeleteList(listPath, gone, &error)) return Fail(error);
    } else if (!platform::RemoveFile(listPath)) {
        return Fail(
            OsError(listPath, "cannot remove the old deletion list", platform::LastError()));
    }

    for (size_t i = 0; i < update.size(); ++i) {
        std::printf("  %-8s %s (%llu bytes)\n", isNew[i] ? "new" : "changed",
                    update[i]->relative.c_str(), static_cast<unsigned long long>(update[i]->size));
    }
    for (size_t i = 0; i < gone.size(); ++i) {
        std::printf("  %-8s %s%s\n", "deleted", gone[i]->relative.c_str(),
                    i < goneFromOld ? "" : " (from an earlier build)");
    }
    std::printf("%zu new, %zu changed, %zu deleted, %zu unchanged; %llu body bytes in %s\n", added,
                changed, goneFromOld, unchanged, static_cast<unsigned long long>(written.bodyBytes),
                out.dataPath.c_str());
    if (gone.empty()) {
        std::printf("nothing is gone: no delete.lst written\n");
    } else {
        std::printf("%s: %zu paths", listPath.c_str(), gone.size());
        if (gone.size() > goneFromOld) {
            std::printf(" (%zu from earlier builds)", gone.size() - goneFromOld);
        }
        std::printf("\n");
    }
    return 0;
}

const Command kCommand = {"diff", "make an update from two builds of a data folder", kUsage, Run};

}  // namespace

const Command& DiffCommand() {
    return kCommand;
}
}  // namespace pack
