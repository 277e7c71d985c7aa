// kelvra-pack release: ten builds of the game to a checked updater in one go.
#include <cstdio>
#include <filesystem>

#include "platform/fs.h"
#include "tools/commands.h"
#include "tools/pack_args.h"
#include "tools/pack_path.h"
#include "tools/pack_progress.h"
#include "tools/pack_release.h"
#include "update/package_set.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

// Turns the arguments into ReleaseOptions, leaves the work to ReadBuilds and MakeRelease, and
// reports the outcome. Run settles the stub, the number of builds and the output folders before
// any build is read, so a wrong call fails early. The Release that MakeRelease fills is the source
// of both reports, the table and the JSON document. Where progress goes depends on the mode: with
// --json it is kept off stdout, and in quiet mode it is switched off.
const char kUsage[] =
    "usage: kelvra-pack release [--stub STUB] -o OUT_DIR [--game GAME_DIR] [--codepage CP]\n"
    "                           [--follow-symlinks] [--json] BUILD_1 ... BUILD_10\n"
    "\n"
    "Makes everything a release needs from the ten builds of the game, version 1\n"
    "to 10. A build is a folder with the game's loose files (game.exe, ...,\n"
    "subfolders too) and its resource tree data/, the tree the game keeps packed\n"
    "in data.kvh/data.kvf. For each step i (0 to 8), from BUILD_{i+1} to\n"
    "BUILD_{i+2}, package i holds the loose files that are new or changed (by\n"
    "content), under their paths relative to the build with '\\' between\n"
    "folders, and, when data/ changed, update.kvh/update.kvf with the new and\n"
    "changed files (the index bringing version i + 2). The last package also\n"
    "carries delete.lst: what any earlier build had in data/ and BUILD_10 lacks.\n"
    "\n"
    "Writes into OUT_DIR:\n"
    "  packages/pkg0.zip ... pkg8.zip  the packages\n"
    "  <STUB's file name>              the updater: STUB with the nine packages\n"
    "  release.json                    per package its files, bytes, compressed\n"
    "                                  bytes and what changed; the download\n"
    "                                  size; the loose files left behind\n"
    "A loose file that a later build lacks cannot be removed by the updater (its\n"
    "deletion list names archive entries only): it is warned about and listed.\n"
    "\n"
    "  --stub STUB     the updater program as linked (kelvra-updater.exe); by\n"
    "                  default the one installed with kelvra-pack: beside it, or\n"
    "                  in ../share/kelvra-pack\n"
    "  -o OUT_DIR      the release folder: missing, empty or an earlier release,\n"
    "                  which is replaced\n"
    "  --game GAME_DIR also write the installation of BUILD_1 there (a missing or\n"
    "                  empty folder): its loose files, data.kvh/data.kvf and\n"
    "                  Version.ini with CheckVersion=2 and CurrentVersion=1, to\n"
    "                  try the updater on at once\n"
    "  --codepage CP   code page of the names (default 936)\n"
    "  --follow-symlinks  take the targets of symbolic links (refused otherwise)\n"
    "  --json          print release.json instead of the table\n"
    "\n"
    "Names are checked as by `kelvra-pack pack`, and the set as by `kelvra-pack\n"
    "build`; every problem is listed. Everything is made beside the targets and\n"
    "moved into place at the end, so a failed run leaves nothing half made.\n"
    "Exit status: 0 written, 1 failed, 2 bad arguments.\n";

// A package leads from one build to the next, so there is one build more than packages: nine steps
// join ten builds.
constexpr size_t kBuilds = kelvra::kPackageCount + 1;

// The Windows stub an installed kelvra-pack carries: beside the program (the
// Windows tools' ZIP) or in share/kelvra-pack next to its bin/ (the Debian
// package). Empty when neither holds one.
std::string InstalledStub() {
    const std::string self = platform::ModulePath();
    // Without the program's own path there is nowhere to look; the empty result makes Run ask for
    // --stub.
    if (self.empty()) return std::string();
    const fs::path folder = FsPath(self).parent_path();
    // The order is the preference: a stub beside the program wins. For /usr/bin/kelvra-pack the
    // second candidate is /usr/share/kelvra-pack/kelvra-updater.exe.
    for (const fs::path& candidate :
         {folder / "kelvra-updater.exe",
          folder.parent_path() / "share" / "kelvra-pack" / "kelvra-updater.exe"}) {
        std::error_code ec;
        std::string stub;
        // With the error code a missing or unreadable candidate counts as no instead of throwing.
        // One whose path cannot be turned into a string is passed over as well.
        if (fs::is_regular_file(candidate, ec) && NarrowPath(candidate, &stub)) return stub;
    }
    return std::string();
}

// Sits in the unnamed namespace, so the helper of the same name in another command does not clash
// with it.
int Fail(const std::string& error) {
    std::fprintf(stderr, "kelvra-pack release: %s\n", error.c_str());
    return 1;
}

// Prints what MakeRelease recorded and works out no sizes itself. The heading and the rows use
// separate format strings with the same column widths, so a width has to be changed in both.
void PrintTable(const Release& release, const ReleaseOptions& options) {
    std::printf("\n%-8s %-7s %7s %12s %12s %12s  %s\n", "package", "step", "files", "bytes",
                "compressed", "package", "changes (loose new/changed, data new/changed/deleted)");
    for (const auto& s : release.steps) {
        // The step is derived from the package number: package 3 prints as 4 -> 5.
        std::printf(
            "%-8d %d -> %-2d %7zu %12llu %12llu %12llu  %zu/%zu, %zu/%zu/%zu\n", s.package,
            s.package + 1, s.package + 2, s.entries, static_cast<unsigned long long>(s.bytes),
            static_cast<unsigned long long>(s.compressed),
            static_cast<unsigned long long>(s.packageBytes), s.looseNew.size(),
            s.looseChanged.size(), s.dataNew.size(), s.dataChanged.size(), s.deleted.size());
    }
    std::printf("updater  %s/%s: %llu bytes to download\n", options.outDir.c_str(),
                release.updater.c_str(), static_cast<unsigned long long>(release.updaterBytes));
    if (!release.leftBehind.empty()) {
        std::printf("loose files left behind in updated installations: %zu\n",
                    release.leftBehind.size());
    }
    // An empty gameDir means that no installation was asked for, so there is no line for it.
    if (!options.gameDir.empty()) {
        std::printf("game     %s: build 1 installed at version 1\n", options.gameDir.c_str());
    }
}

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"--stub", "-o", "--game", "--codepage"},
                    {"--follow-symlinks", "--json"})) {
        return UsageError("release", args.error());
    }
    // A stub given on the command line wins, and the installed one is looked for only without it.
    // An empty path from either source ends in the message below.
    std::string stub = args.Has("--stub") ? args.Value("--stub") : InstalledStub();
    if (stub.empty()) {
        return UsageError("release",
                          "no stub given (--stub STUB) and none installed beside kelvra-pack");
    }
    if (!args.Has("-o")) return UsageError("release", "no output folder given (-o OUT_DIR)");
    // The position of a build is its version, the first being version 1, so a missing or extra
    // folder cannot be made up for and the count must match exactly.
    if (args.positional().size() != kBuilds) {
        return UsageError("release", "needs the " + std::to_string(kBuilds) +
                                         " builds of versions 1 to 10, got " +
                                         std::to_string(args.positional().size()));
    }
    ReleaseOptions options;
    std::string error;
    if (!ParseCodePage(args, &options.codePage, &error)) return UsageError("release", error);
    options.stub = stub;
    options.outDir = args.Value("-o");
    options.gameDir = args.Value("--game");
    options.scan.followSymlinks = args.Has("--follow-symlinks");
    // The JSON document alone on stdout; the progress goes to stderr then.
    if (args.Has("--json")) options.progress = stderr;
    // Comes after the --json line so that quiet wins: with both options there is no progress at
    // all, yet the document is still printed.
    if (Quiet()) options.progress = nullptr;
    for (const auto& build : args.positional()) {
        // Output written inside a build would end up among the very files that are read as input.
        // An OUT_DIR of v3/out is refused when v3 is one of the builds; the game folder is held to
        // the same rule if one was given.
        if (IsWithin(options.outDir, build) ||
            (!options.gameDir.empty() && IsWithin(options.gameDir, build))) {
            return Fail("the output lies inside " + build + ", a build");
        }
    }

    std::vector<ReleaseBuild> builds;
    Release release;
    // The short circuit matters: MakeRelease runs only on builds that ReadBuilds has read
    // successfully. Both put their message into the same string, so one Fail serves either.
    if (!ReadBuilds(args.positional(), options, &builds, &error) ||
        !MakeRelease(builds, options, &release, &error)) {
        return Fail(error);
    }
    // Only the document goes to stdout here, so a script can parse the output whole. In quiet mode
    // main leaves stdout connected when --json is given, so it still arrives.
    if (args.Has("--json")) {
        std::fputs(ReleaseJson(release, options).c_str(), stdout);
    } else {
        PrintTable(release, options);
    }
    return 0;
}

// The constructor of this object registers the command; main finds it by the name given first and
// calls Run with the arguments that follow that name.
const CommandRegistration kRegistration({"release",
                                         "make the packages and the updater from ten builds",
                                         kUsage, Run});

}  // namespace
}  // namespace pack
