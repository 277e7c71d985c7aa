// kelvra-pack zip: makes one updater package from a list of files.
#include <cstdio>
#include <filesystem>

#include "tools/cli/commands.h"
#include "tools/common/pack_args.h"
#include "tools/common/pack_fs.h"
#include "tools/common/pack_names.h"
#include "tools/common/pack_path.h"
#include "tools/common/pack_progress.h"
#include "tools/release/pack_archive.h"
#include "tools/release/pack_zipwriter.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: kelvra-pack zip -o PACKAGE.zip [-C BASE] [--codepage CP] [--follow-symlinks]\n"
    "                       [--threads N] FILE...\n"
    "\n"
    "Makes one updater package: a ZIP holding each FILE in the order given,\n"
    "deflated (or stored when deflate does not make it smaller), with sizes and\n"
    "CRC-32 in the headers, no extra fields and no comments - the form the\n"
    "updater reads. Entry times are the files' modification times in UTC, or\n"
    "SOURCE_DATE_EPOCH when it is set, so the same files give the same package\n"
    "anywhere. A file with an execute bit or a Windows program extension (.exe\n"
    ".com .bat .cmd .btm) is stored with mode 0777, any other with 0666, both\n"
    "with the archive attribute. A file over 2 MiB is deflated in blocks of\n"
    "1 MiB joined into one ordinary stream, which the updater inflates on\n"
    "all the player's cores.\n"
    "\n"
    "  -o PACKAGE.zip   the package to write (replaced whole, never half-written;\n"
    "                   its folder is made when missing)\n"
    "  -C BASE          name each FILE by its path relative to BASE, folders\n"
    "                   joined by '\\', which the updater extracts into folders\n"
    "                   (without -C, each FILE is named by its base name)\n"
    "  --codepage CP    code page of the stored names (default 936, GBK)\n"
    "  --follow-symlinks  take the targets of symbolic links (refused otherwise)\n"
    "  --threads N      deflate N files at once (default: one per core); the\n"
    "                   package is the same byte for byte whatever N is\n"
    "\n"
    "Every name must reach Windows as it stands (no < > : \" / \\ | ? * or control\n"
    "characters, no device names such as CON or aux.txt, no trailing dot or\n"
    "space) and differ from the others in its folder in more than letter case;\n"
    "a file must be below 4 GiB. Every problem is listed before anything is\n"
    "written.\n"
    "Exit status: 0 written, 1 failed, 2 bad arguments.\n";

int Fail(const std::string& error) {
    std::fprintf(stderr, "kelvra-pack zip: %s\n", error.c_str());
    return 1;
}

// The path components of file below base (lexically, both made absolute), or
// false when it does not lie below base.
bool RelativeParts(const std::string& file, const std::string& base,
                   std::vector<std::string>* parts) {
    std::error_code ec;
    fs::path f = fs::absolute(FsPath(file), ec).lexically_normal();
    fs::path b = fs::absolute(FsPath(base), ec).lexically_normal();
    fs::path rel = f.lexically_relative(b);
    parts->clear();
    for (const auto& p : rel) {
        if (p.empty() || p == ".") continue;
        if (p == "..") return false;
        std::string part;
        if (!NarrowPath(p, &part)) return false;
        parts->push_back(std::move(part));
    }
    return !parts->empty();
}

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"-o", "--codepage", "-C", "--threads"}, {"--follow-symlinks"}))
        return UsageError("zip", args.error());
    if (!args.Has("-o")) return UsageError("zip", "no output given (-o PACKAGE.zip)");
    if (args.positional().empty()) return UsageError("zip", "no files given");
    unsigned codePage = 936;
    std::string error;
    if (!ParseCodePage(args, &codePage, &error)) return UsageError("zip", error);
    const std::string output = args.Value("-o");
    const bool follow = args.Has("--follow-symlinks");
    unsigned threads = DefaultThreads();
    if (args.Has("--threads") && !ParseThreads(args.Value("--threads"), &threads)) {
        return UsageError(
            "zip", "--threads takes a count from 1 to 256, not '" + args.Value("--threads") + "'");
    }

    // Check every input before writing anything, and report every problem.
    struct Input {
        std::string path;
        ZipEntryInfo info;
        uint64_t size = 0;
    };
    std::vector<Input> inputs;
    NameCheck check(codePage);
    std::error_code ec;
    for (const auto& path : args.positional()) {
        FileFacts facts;
        if (!StatRegularFile(path, &facts, &error)) {
            check.Add(error);
            continue;
        }
        const fs::path file = FsPath(path);
        if (!follow && fs::is_symlink(fs::symlink_status(file, ec))) {
            check.Add(Shown(path) + ": a symbolic link (to " +
                      ShownPath(fs::read_symlink(file, ec)) +
                      "); links are not taken (--follow-symlinks takes their targets)");
            continue;
        }
        if (fs::exists(FsPath(output), ec) && fs::equivalent(file, FsPath(output), ec)) {
            check.Add(Shown(path) + ": is the output package itself");
            continue;
        }
        if (facts.size > 0xFFFFFFFFu) {
            check.Add(Shown(path) + ": " + std::to_string(facts.size) +
                      " bytes; a ZIP without ZIP64 holds at most 4 GiB - 1 bytes per entry");
            continue;
        }
        std::vector<std::string> parts;
        if (args.Has("-C")) {
            if (!RelativeParts(path, args.Value("-C"), &parts)) {
                check.Add(Shown(path) + ": does not lie inside " + Shown(args.Value("-C")) +
                          " (-C)");
                continue;
            }
        } else {
            // Made from a narrow path, so its code page holds it.
            NarrowPath(file.filename(), &parts.emplace_back());
        }
        // Each folder of the entry's path is checked once, as a child of the
        // folders above it.
        std::string folder, stored, shown;
        bool named = true;
        for (const auto& part : parts) {
            std::string converted;
            shown += (shown.empty() ? "" : "/") + part;
            const bool last = &part == &parts.back();
            named =
                check.Check(folder, NarrowToUtf8(part), last ? path : shown, &converted, !last) &&
                named;
            folder += part + "/";
            stored += (stored.empty() ? "" : "\\") + converted;
        }
        if (!named) continue;
        Input in;
        in.path = path;
        in.size = facts.size;
        in.info = EntryFor(stored, parts.back(), facts.mtime, facts.executable);
        inputs.push_back(std::move(in));
    }
    if (!check.ok()) return Fail(check.Report());

    std::string outputFolder = ".";
    if (!FsPath(output).parent_path().empty())
        NarrowPath(FsPath(output).parent_path(), &outputFolder);
    if (!EnsureFolder(outputFolder, &error)) {
        return Fail(error);
    }
    ZipWriter zip;
    if (!zip.Open(output, &error)) return Fail(error);
    uint64_t total = 0;
    std::vector<ZipWriter::Source> sources;
    for (const auto& in : inputs) {
        total += in.size;
        sources.push_back({in.path, in.info});
    }
    {
        ProgressScope progress("zip " + output, total);
        if (!zip.AddAll(sources, threads, &error)) return Fail(error);
    }
    if (!zip.Finish(&error)) return Fail(error);
    if (Quiet()) return 0;
    for (const auto& e : zip.entries()) {
        std::printf("  %-24s %10u -> %10u  %s  crc %08x\n",
                    inputs[&e - zip.entries().data()].path.c_str(), e.size, e.compressedSize,
                    e.method == 0 ? "stored  " : "deflated", e.crc32);
    }
    std::printf("%s: %s, %llu bytes in, %llu bytes package\n", output.c_str(),
                Counted(zip.entries().size(), "entry", "entries").c_str(),
                static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(zip.size()));
    return 0;
}

const Command kCommand = {"zip", "make one updater package (ZIP) from files", kUsage, Run};

}  // namespace

const Command& ZipCommand() {
    return kCommand;
}
}  // namespace pack
