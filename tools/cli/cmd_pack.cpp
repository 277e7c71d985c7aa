// kelvra-pack pack: a whole game folder as one data archive - an update that
// brings every file, or with --as-game a game's first data.kvh/data.kvf.
#include <cstdio>

#include "tools/cli/commands.h"
#include "tools/common/pack_args.h"
#include "tools/release/pack_archive.h"

namespace pack {
namespace {

const char kUsage[] =
    "usage: kelvra-pack pack DIR -o OUT_DIR --version N [--codepage CP] [--as-game]\n"
    "                        [--follow-symlinks]\n"
    "\n"
    "Packs every file under DIR into one data archive in OUT_DIR (made when\n"
    "missing). Archive paths are DIR's relative paths with '\\', names in the\n"
    "code page CP (default 936, GBK); a name that cannot be written in it is an\n"
    "error. Folders and files go into the index sorted by their name bytes; the\n"
    "bodies follow each other from offset 0, each with its zero byte. Entry times\n"
    "are the files' modification times in seconds since 1970.\n"
    "\n"
    "  -o OUT_DIR     where update.kvh and update.kvf (or data.kvh/data.kvf) go\n"
    "  --version N    the version in the index header: for an update, the game\n"
    "                 version the update brings (2 to 10); for --as-game, the\n"
    "                 game's own (1 to 10)\n"
    "  --codepage CP  code page of the names (default 936)\n"
    "  --as-game      write a game archive, data.kvh/data.kvf, whose index ends\n"
    "                 with an empty free list and a zero lost-space total\n"
    "  --follow-symlinks  take the targets of symbolic links (refused otherwise)\n"
    "\n"
    "Every name must reach Windows as it stands: none of < > : \" / \\ | ? * or\n"
    "control characters, no device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9,\n"
    "with any extension), no trailing dot or space, no two names in a folder that\n"
    "differ only in letter case. Every bad name is listed; nothing is written.\n"
    "\n"
    "Exit status: 0 written, 1 failed, 2 bad arguments.\n";

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"-o", "--version", "--codepage"}, {"--as-game", "--follow-symlinks"})) {
        return UsageError("pack", args.error());
    }
    if (args.positional().size() != 1) return UsageError("pack", "give exactly one folder to pack");
    if (!args.Has("-o")) return UsageError("pack", "no output folder given (-o OUT_DIR)");
    const bool asGame = args.Has("--as-game");
    uint32_t version = 0;
    unsigned codePage = 936;
    std::string error;
    if (!ParseVersion(args, asGame, &version, &error)) return UsageError("pack", error);
    if (!ParseCodePage(args, &codePage, &error)) return UsageError("pack", error);

    const std::string outDir = args.Value("-o");
    if (IsWithin(outDir, args.positional()[0])) {
        std::fprintf(stderr,
                     "kelvra-pack pack: %s: the output folder lies inside the folder to pack\n",
                     outDir.c_str());
        return 1;
    }
    WarnIfBuildRoot("pack", args.positional()[0]);
    GameTree tree;
    ScanOptions scan;
    scan.followSymlinks = args.Has("--follow-symlinks");
    if (!ScanGameTree(args.positional()[0], codePage, &tree, &error, scan) ||
        !EnsureFolder(outDir, &error)) {
        std::fprintf(stderr, "kelvra-pack pack: %s\n", error.c_str());
        return 1;
    }
    std::vector<const TreeFile*> files;
    for (const auto& f : tree.files) files.push_back(&f);
    ArchiveOutput out;
    out.indexPath = outDir + (asGame ? "/data.kvh" : "/update.kvh");
    out.dataPath = outDir + (asGame ? "/data.kvf" : "/update.kvf");
    out.version = version;
    out.gameIndex = asGame;
    ArchiveWritten written;
    if (!WriteArchive(files, tree.folders, out, &written, &error)) {
        std::fprintf(stderr, "kelvra-pack pack: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: version %u, %zu files in %zu folders, %llu body bytes\n",
                out.indexPath.c_str(), version, written.files, tree.folders.size(),
                static_cast<unsigned long long>(written.bodyBytes));
    std::printf("%s: %llu bytes\n", out.dataPath.c_str(),
                static_cast<unsigned long long>(written.dataSize));
    return 0;
}

const Command kCommand = {"pack", "pack a whole folder into a data archive", kUsage, Run};

}  // namespace

const Command& PackCommand() {
    return kCommand;
}
}  // namespace pack
