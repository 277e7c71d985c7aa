// kelvra-pack delta: the .kvdelta that turns one version of a file into the
// next, for packages put together by hand (`kelvra-pack zip`); `release
// --delta` makes its own.
#include <cstdio>
#include <vector>

#include "delta/delta_maker.h"
#include "platform/mapped_file.h"
#include "tools/cli/commands.h"
#include "tools/common/pack_args.h"
#include "tools/common/pack_output.h"
#include "tools/common/pack_path.h"

namespace pack {
namespace {

const char kUsage[] =
    "usage: kelvra-pack delta OLD NEW -o OUT.kvdelta\n"
    "\n"
    "Writes the binary delta that makes NEW from OLD: a header with the size and\n"
    "SHA-256 of both files, then zstd frames that refer to OLD. Put into a\n"
    "package under the name of the file it changes with .kvdelta appended (for\n"
    "game.exe: game.exe.kvdelta), the updater applies it to the game's file\n"
    "when that is OLD, leaves a file that is NEW already, and fails the step\n"
    "otherwise, changing nothing. Prints both sizes; the delta is written even\n"
    "when it is not smaller than NEW (release --delta only ships smaller ones).\n"
    "\n"
    "Exit status: 0 written, 1 failed, 2 bad arguments.\n";

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"-o"}, {})) return UsageError("delta", args.error());
    if (args.positional().size() != 2) return UsageError("delta", "give OLD and NEW");
    if (!args.Has("-o")) return UsageError("delta", "no output given (-o OUT.kvdelta)");
    const std::string& oldPath = args.positional()[0];
    const std::string& newPath = args.positional()[1];
    platform::MappedFile from, to;
    if (!from.Open(oldPath))
        return Failure("delta", OsError(Shown(oldPath), "cannot open", platform::LastError()));
    if (!to.Open(newPath))
        return Failure("delta", OsError(Shown(newPath), "cannot open", platform::LastError()));
    std::vector<uint8_t> bytes;
    const delta::MakeResult made = delta::MakeDelta(from, to, delta::MakeOptions(), &bytes);
    if (made.status != delta::MakeStatus::kMade)
        return Failure("delta", Shown(newPath) + ": " + made.message);
    std::string error;
    OutputFile out;
    if (!out.Open(args.Value("-o"), &error) || !out.Write(bytes.data(), bytes.size(), &error) ||
        !out.Commit(&error)) {
        return Failure("delta", error);
    }
    std::printf("%s: %llu bytes -> %llu bytes: delta of %llu bytes\n",
                Shown(args.Value("-o")).c_str(), static_cast<unsigned long long>(from.Size()),
                static_cast<unsigned long long>(to.Size()),
                static_cast<unsigned long long>(bytes.size()));
    return 0;
}

const Command kCommand = {"delta", "make the .kvdelta of one file's new version", kUsage, Run};

}  // namespace

const Command& DeltaCommand() {
    return kCommand;
}
}  // namespace pack
