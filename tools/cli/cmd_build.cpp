// kelvra-pack build: makes an updater from a stub (the linked updater program,
// Windows PE or POSIX ELF) and nine packages: the packages go behind the image
// back to back and the image's package table gets their positions.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/common/pack_args.h"
#include "tools/release/pack_stamp.h"

namespace pack {
namespace {

const char kUsage[] =
    "usage: kelvra-pack build --stub STUB -o OUT [--unchecked] PKG0.zip ... PKG8.zip\n"
    "\n"
    "Makes an updater: copies STUB (kelvra-updater.exe for Windows, or the POSIX\n"
    "kelvra-updater), appends the nine packages back to back and writes their\n"
    "positions into the package table inside the copied image. Package i takes\n"
    "the game from version i+1 to i+2. The first package starts right behind the\n"
    "image (offset = size of STUB). Signing OUT afterwards (Authenticode) is fine:\n"
    "the table gives the positions, so what is appended behind the packages is\n"
    "never read.\n"
    "\n"
    "  --stub STUB   the updater program as linked (its package table empty)\n"
    "  -o OUT        the updater to write (replaced whole, never half-written;\n"
    "                made executable)\n"
    "  --unchecked   stamp a set that fails the checks below anyway, printing\n"
    "                what would have been refused (to try the updater on odd sets)\n"
    "\n"
    "Refused, with the package and the reason: a package without entries;\n"
    "update.kvh without update.kvf or the reverse; an update.kvh that does not\n"
    "bring its slot's version (package i brings i + 2: a set out of order or a\n"
    "package given twice); delete.lst in any package but the last; two entries\n"
    "whose names differ only in letter case; an entry named like the updater's own\n"
    "state in the game folder, Version.ini or KelvraUpdate.lock, in any letter case\n"
    "(it would overwrite the recorded version or the lock mid-run). Names are\n"
    "compared ignoring letter case throughout, as Windows and the updater find\n"
    "files. Refused stubs: one that is already\n"
    "signed (its signature would no longer verify: sign the updater instead) and\n"
    "one that is not the program its name says (PE for *.exe, ELF otherwise).\n"
    "\n"
    "Each package must be a standalone ZIP archive: a local header first, an\n"
    "end-of-central-directory record last, offsets counted from its first byte\n"
    "(as kelvra-pack zip makes them). Prints the offset and length of each.\n"
    "Exit status: 0 written, 1 failed, 2 bad arguments.\n";

int Fail(const std::string& error) {
    std::fprintf(stderr, "kelvra-pack build: %s\n", error.c_str());
    return 1;
}

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"--stub", "-o"}, {"--unchecked"}))
        return UsageError("build", args.error());
    if (!args.Has("--stub")) return UsageError("build", "no stub given (--stub STUB)");
    if (!args.Has("-o")) return UsageError("build", "no output given (-o OUT)");
    const std::vector<std::string>& packages = args.positional();
    if (packages.size() != static_cast<size_t>(kelvra::kPackageCount)) {
        return UsageError("build", "needs exactly " + std::to_string(kelvra::kPackageCount) +
                                       " packages, got " + std::to_string(packages.size()));
    }
    const std::string stubPath = args.Value("--stub");
    const std::string output = args.Value("-o");

    std::string error;
    StampResult stamped;
    if (!StampUpdater(stubPath, packages, output, args.Has("--unchecked"), &stamped, &error)) {
        return Fail(error);
    }
    const kelvra::PackageSet& set = stamped.set;
    const uint64_t end = stamped.size;
    const size_t tablePosition = stamped.tablePosition;
    std::printf("stub     %s: %zu bytes, package table at %zu (0x%zX)\n", stubPath.c_str(),
                static_cast<size_t>(set.firstOffset), tablePosition, tablePosition);
    for (int i = 0; i < kelvra::kPackageCount; ++i) {
        std::printf("package %d  %d -> %-2d offset %10" PRIu64 " (0x%08" PRIX64
                    ")  length %10" PRIu64 " (0x%08" PRIX64 ")  %s\n",
                    i, i + 1, i + 2, set.GetPackageOffset(i), set.GetPackageOffset(i),
                    set.PackageSizeTable[i], set.PackageSizeTable[i], packages[i].c_str());
    }
    std::printf("wrote    %s: %" PRIu64 " bytes\n", output.c_str(), end);
    return 0;
}

const Command kCommand = {"build", "make an updater from a stub and nine packages", kUsage, Run};

}  // namespace

const Command& BuildCommand() {
    return kCommand;
}
}  // namespace pack
