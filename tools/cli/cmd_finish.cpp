// kelvra-pack finish: the updater's final step on a game folder, run on its own:
// the deletion list applied and the index written back.
#include <cstdio>

#include "dataarchive/data_archive.h"
#include "platform/file.h"
#include "tools/cli/commands.h"
#include "tools/common/pack_args.h"
#include "tools/common/pack_progress.h"

namespace pack {
namespace {

const char kUsage[] =
    "usage: kelvra-pack finish GAME_DIR [--merged]\n"
    "\n"
    "Does what the updater does after its last step. When GAME_DIR/delete.lst\n"
    "exists, every archive path it names (one per line; a tab ends the path) is\n"
    "removed from the index GAME_DIR/data.kvh and its range becomes free space;\n"
    "data.kvf is not touched. Then, when the list existed or --merged says that\n"
    "a merge took place, a free-space list of more than 700 ranges is cut back to\n"
    "500 (the smallest go; their bytes are added to the lost-space total) and\n"
    "the index is written back when anything changed. delete.lst is deleted only\n"
    "once the index without its entries is on disk.\n"
    "\n"
    "  --merged   a merge took place in this run (as the updater's own flag)\n"
    "\n"
    "Exit status: 0 done, 1 the index could not be read or written, 2 bad arguments.\n";

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {}, {"--merged"})) return UsageError("finish", args.error());
    if (args.positional().size() != 1) return UsageError("finish", "give one game folder");
    const std::string dir = args.positional()[0];
    const bool merged = args.Has("--merged");

    const bool listExisted = platform::FileExists(dir + "/delete.lst");
    kelvra::CDataArchive archive(dir);
    if (!archive.ApplyDeleteList().IsOk()) {
        std::fprintf(stderr, "kelvra-pack finish: cannot read the index: %s\n",
                     archive.LastError().c_str());
        return 1;
    }
    if ((merged || listExisted) && !archive.SaveIndex().IsOk()) {
        std::fprintf(stderr, "kelvra-pack finish: cannot write the index: %s%s\n",
                     archive.LastError().c_str(),
                     listExisted ? " (delete.lst is kept; run finish again)" : "");
        return 1;
    }
    const kelvra::ArchiveReport& r = archive.Report();
    if (r.deleteListApplied) {
        std::printf("delete.lst: %s removed\n", Counted(r.removed, "entry", "entries").c_str());
    } else {
        std::printf("delete.lst: %s\n",
                    listExisted ? "could not be read, nothing removed" : "none");
    }
    std::printf("free ranges trimmed: %zu; index %s (file count %d, lost space %u)\n",
                r.freeRangesTrimmed, r.indexWritten ? "written" : "unchanged",
                archive.Model().FileCount(), archive.Model().LostSpace());
    if (!archive.LastError().empty()) std::printf("note: %s\n", archive.LastError().c_str());
    return 0;
}

const Command kCommand = {"finish", "apply a game folder's delete.lst and write its index back",
                          kUsage, Run};

}  // namespace

const Command& FinishCommand() {
    return kCommand;
}
}  // namespace pack
