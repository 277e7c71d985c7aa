// kelvra-pack release: ten builds of the game to a checked updater in one go.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/fs.h"
#include "tools/cli/commands.h"
#include "tools/common/pack_args.h"
#include "tools/common/pack_path.h"
#include "tools/common/pack_progress.h"
#include "tools/release/pack_deflate.h"
#include "tools/release/pack_release.h"
#include "update/package_set.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: kelvra-pack release [--stub STUB] -o OUT_DIR [--game GAME_DIR] [--codepage CP]\n"
    "                           [--follow-symlinks] [--threads N] [--allow-empty] [--json]\n"
    "                           [--delta [--delta-min BYTES]] [--quiet] BUILD_1 ... BUILD_10\n"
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
    "A build's own Version.ini is not shipped (the updater records the version\n"
    "itself after each step), but its CurrentVersion must be the build's place.\n"
    "Names ending in .kvdelta are kept for deltas: a build's file named so is\n"
    "refused.\n"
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
    "  --threads N     keep N cores busy (default: one per core): several\n"
    "                  packages are made at once, their deltas made and their\n"
    "                  files deflated on at most N threads between them; the\n"
    "                  packages are the same byte for byte whatever N is\n"
    "  --allow-empty   ship a step whose two builds hold the same files (its\n"
    "                  package only records the version); refused otherwise\n"
    "  --delta         ship a changed loose file of at least --delta-min bytes\n"
    "                  (default 1048576) as its binary delta from the build\n"
    "                  before, a stored entry NAME.kvdelta, when that is smaller\n"
    "                  than the file deflated. The updater applies it to the file\n"
    "                  in the game folder only when that is the build before's\n"
    "                  (size and SHA-256); a modded or damaged file fails the\n"
    "                  step and nothing is changed. Without --delta the packages\n"
    "                  are what they always were\n"
    "  --json          print release.json instead of the table (on a failure, a\n"
    "                  document with \"ok\": false and the error)\n"
    "  --quiet         print only errors and warnings\n"
    "\n"
    "Names are checked as by `kelvra-pack pack`, and the set as by `kelvra-pack\n"
    "build`. Before anything is deflated the builds are compared and checked:\n"
    "no build given twice, no step without changes, every file to be read\n"
    "readable, every entry within the package format; every problem is listed,\n"
    "naming the build, the step and the file. Everything is made beside the\n"
    "targets and moved into place at the end, so a failed or interrupted\n"
    "(Ctrl-C) run leaves nothing half made; what killed runs left there is\n"
    "removed by the next run that succeeds.\n"
    "Exit status: 0 written, 1 failed, 2 bad arguments.\n";

constexpr size_t kBuilds = kelvra::kPackageCount + 1;

// The Windows stub an installed kelvra-pack carries: beside the program (the
// Windows tools' ZIP) or in share/kelvra-pack next to its bin/ (the Debian
// package). Empty when neither holds one.
std::string InstalledStub() {
    const std::string self = platform::ModulePath();
    if (self.empty()) return std::string();
    const fs::path folder = FsPath(self).parent_path();
    for (const fs::path& candidate :
         {folder / "kelvra-updater.exe",
          folder.parent_path() / "share" / "kelvra-pack" / "kelvra-updater.exe"}) {
        std::error_code ec;
        std::string stub;
        if (fs::is_regular_file(candidate, ec) && NarrowPath(candidate, &stub)) return stub;
    }
    return std::string();
}

int Fail(const std::string& error) {
    return Failure("release", error);
}

void PrintTable(const Release& release, const ReleaseOptions& options) {
    std::printf("\n%-8s %-7s %7s %12s %12s %12s  %s\n", "package", "step", "files", "bytes",
                "compressed", "package", "changes (loose new/changed, data new/changed/deleted)");
    for (const auto& s : release.steps) {
        std::printf(
            "%-8d %d -> %-2d %7zu %12llu %12llu %12llu  %zu/%zu, %zu/%zu/%zu\n", s.package,
            s.package + 1, s.package + 2, s.entries, static_cast<unsigned long long>(s.bytes),
            static_cast<unsigned long long>(s.compressed),
            static_cast<unsigned long long>(s.packageBytes), s.looseNew.size(),
            s.looseChanged.size(), s.dataNew.size(), s.dataChanged.size(), s.deleted.size());
        for (const auto& name : s.looseDelta) {
            std::printf("%-8s as a delta: %s\n", "", Shown(name).c_str());
        }
    }
    std::printf("updater  %s/%s: %llu bytes to download\n", options.outDir.c_str(),
                release.updater.c_str(), static_cast<unsigned long long>(release.updaterBytes));
    if (!release.leftBehind.empty()) {
        std::printf("loose files left behind in updated installations: %zu\n",
                    release.leftBehind.size());
    }
    if (!options.gameDir.empty()) {
        std::printf("game     %s: build 1 installed at version 1\n", options.gameDir.c_str());
    }
}

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"--stub", "-o", "--game", "--codepage", "--threads", "--delta-min"},
                    {"--follow-symlinks", "--json", "--allow-empty", "--delta"})) {
        return UsageError("release", args.error());
    }
    std::string stub = args.Has("--stub") ? args.Value("--stub") : InstalledStub();
    if (stub.empty()) {
        return UsageError("release",
                          "no stub given (--stub STUB) and none installed beside kelvra-pack");
    }
    if (!args.Has("-o")) return UsageError("release", "no output folder given (-o OUT_DIR)");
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
    options.allowEmpty = args.Has("--allow-empty");
    options.delta = args.Has("--delta");
    if (args.Has("--delta-min")) {
        if (!options.delta) return UsageError("release", "--delta-min goes with --delta");
        const std::string& text = args.Value("--delta-min");
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
        if (text.empty() || text[0] == '-' || *end != '\0' || value == 0) {
            return UsageError("release",
                              "--delta-min takes a size in bytes (1 or more), not '" + text + "'");
        }
        options.deltaMinBytes = value;
    }
    options.threads = DefaultThreads();
    if (args.Has("--threads") && !ParseThreads(args.Value("--threads"), &options.threads)) {
        return UsageError("release", "--threads takes a count from 1 to 256, not '" +
                                         args.Value("--threads") + "'");
    }
    // The JSON document alone on stdout; the progress goes to stderr then.
    if (args.Has("--json")) options.progress = stderr;
    if (Quiet()) options.progress = nullptr;
    for (const auto& build : args.positional()) {
        if (IsWithin(options.outDir, build) ||
            (!options.gameDir.empty() && IsWithin(options.gameDir, build))) {
            return Fail("the output lies inside " + Shown(build) + ", a build");
        }
    }

    std::vector<ReleaseBuild> builds;
    Release release;
    if (!ReadBuilds(args.positional(), options, &builds, &error) ||
        !MakeRelease(builds, options, &release, &error)) {
        return Fail(error);
    }
    for (const auto& b : builds) {
        if (!b.versionIni.empty() && !Quiet()) {
            std::fprintf(stderr,
                         "kelvra-pack release: note: the builds' Version.ini are not shipped "
                         "(the updater records the version itself); their CurrentVersion "
                         "matched the order of the builds\n");
            break;
        }
    }
    if (args.Has("--json")) {
        std::fputs(ReleaseJson(release, options).c_str(), stdout);
    } else {
        PrintTable(release, options);
    }
    return 0;
}

const Command kCommand = {"release", "make the packages and the updater from ten builds", kUsage,
                          Run};

}  // namespace

const Command& ReleaseCommand() {
    return kCommand;
}
}  // namespace pack
