// kelvra-pack merge: the updater's merge of an update archive into a game
// folder's data archive, run on its own (to try a package's update pair on a
// copy of a game, or to finish a step by hand).
#include <cstdio>
#include <memory>

#include "dataarchive/data_archive.h"
#include "tools/cli/commands.h"
#include "tools/common/pack_args.h"

namespace pack {
namespace {

const char kUsage[] =
    "usage: kelvra-pack merge GAME_DIR\n"
    "\n"
    "Merges GAME_DIR/update.kvh + update.kvf into the game's data archive\n"
    "GAME_DIR/data.kvh + data.kvf exactly as the updater does after extracting a\n"
    "package: each update file replaces the entry of the same archive path or is\n"
    "added; its body goes into the smallest sufficient free range of data.kvf or\n"
    "at its end; replaced bodies become free ranges. The index takes the update's\n"
    "version. data.kvh is replaced whole (written beside it, flushed, renamed\n"
    "over it); then update.kvh, update.kvf and update.log are deleted.\n"
    "Archive paths are split in code page KELVRA_CODEPAGE (default 936).\n"
    "\n"
    "On failure the updater's status text is printed (e.g. Kelvra没有正常安装.c105)\n"
    "with the reason, and the update files stay where they are.\n"
    "\n"
    "Exit status: 0 merged, 1 failed, 2 bad arguments.\n";

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {}, {})) return UsageError("merge", args.error());
    if (args.positional().size() != 1) return UsageError("merge", "give one game folder");
    const std::string dir = args.positional()[0];

    auto archive = std::make_unique<kelvra::CDataArchive>(dir);
    const kelvra::Status merged = archive->MergeUpdate();
    if (!merged.IsOk()) {
        std::fprintf(stderr, "kelvra-pack merge: %s\n", merged.Text().Text().c_str());
        if (!merged.Detail().empty()) std::fprintf(stderr, "  %s\n", merged.Detail().c_str());
        return 1;
    }
    const kelvra::ArchiveReport& r = archive->Report();
    std::printf(
        "merged %zu entries (%zu replaced, %zu new) into %s; index version %u, file count %d\n",
        r.merged, r.replaced, r.merged - r.replaced, archive->IndexPath().c_str(),
        archive->Model().Version(), archive->Model().FileCount());
    std::printf("bodies: %zu into free ranges (%llu bytes), %zu appended (%llu bytes)\n",
                r.intoFreeRanges, static_cast<unsigned long long>(r.bytesIntoFreeRanges),
                r.appended, static_cast<unsigned long long>(r.bytesAppended));
    // The command ends the process: a merged archive's tree (an entry for
    // every file of the game) is left for the system to take back with the
    // rest of the process instead of being freed entry by entry, which took
    // 0.5 ms of a 10 ms merge of a 20,000-entry index. It stays reachable, so
    // a leak checker does not count it; its files are closed. A failed merge
    // is freed as usual, which closes the files it may hold.
    static kelvra::CDataArchive* kept = nullptr;
    delete kept;
    kept = archive.release();
    return 0;
}

const Command kCommand = {"merge", "merge a game folder's update.kvh/.kvf into its data archive",
                          kUsage, Run};

}  // namespace

const Command& MergeCommand() {
    return kCommand;
}
}  // namespace pack
