// kelvra-pack zip: makes one updater package from a list of files.
#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/codepage.h"
#include "tools/commands.h"
#include "tools/pack_args.h"
#include "tools/pack_fs.h"
#include "tools/pack_zipwriter.h"

namespace pack {
namespace {

// Works in two passes: the first turns each file into an Input with its path and header values and
// stops at the first bad one, the second hands them to a ZipWriter in the order given. IsPlainName
// and IsWindowsProgram judge the base name as typed, while the search for clashes uses the name as
// converted to the code page, since that is what gets stored. The writer is taken through Open,
// one Add per file and Finish, and its list of entries then supplies the report.
const char kUsage[] =
    "usage: kelvra-pack zip -o PACKAGE.zip [--codepage CP] FILE...\n"
    "\n"
    "Makes one updater package: a ZIP holding each FILE under its base name, in\n"
    "the order given, deflated, with sizes and CRC-32 in the headers, no extra\n"
    "fields and no comments - the form the updater reads. Entry times are the\n"
    "files' modification times (local time, as ZIP stores them). A file with an\n"
    "execute bit or a Windows program extension (.exe .com .bat .cmd .btm) is\n"
    "stored with mode 0777, any other with 0666, both with the archive attribute.\n"
    "\n"
    "  -o PACKAGE.zip   the package to write (replaced whole, never half-written)\n"
    "  --codepage CP    code page of the stored names (default 936, GBK)\n"
    "\n"
    "Names must be plain file names (no folder), unique ignoring letter case.\n"
    "Exit status: 0 written, 1 failed, 2 bad arguments.\n";

constexpr uint32_t kArchiveAttribute = 0x20;
constexpr uint32_t kModeExecutable = 0x81FF;  // regular file, rwxrwxrwx
constexpr uint32_t kModePlain = 0x81B6;       // regular file, rw-rw-rw-

// Only what follows the last dot counts, whatever its letter case: RUN.BAT is a program,
// setup.exe.txt is not, and neither is a name without a dot.
bool IsWindowsProgram(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = FoldArchivePath(name.substr(dot + 1));
    return ext == "exe" || ext == "com" || ext == "bat" || ext == "cmd" || ext == "btm";
}

// A name Windows can create as it stands in the installation folder.
bool IsPlainName(const std::string& name) {
    // An empty name comes from a path that ends in a slash; the two dot names stand for folders.
    // This test also makes back() below valid.
    if (name.empty() || name == "." || name == "..") return false;
    // The unsigned type matters: as signed char, the bytes of a non-ASCII UTF-8 name would be
    // negative, fall below 0x20 and be refused.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return false;
        if (std::string("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string::npos)
            return false;
    }
    // Windows drops trailing spaces and dots when it creates a file, so "readme." would turn up as
    // "readme".
    return name.back() != ' ' && name.back() != '.';
}

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"-o", "--codepage"}, {})) return UsageError("zip", args.error());
    if (!args.Has("-o")) return UsageError("zip", "no output given (-o PACKAGE.zip)");
    if (args.positional().empty()) return UsageError("zip", "no files given");
    unsigned codePage = 936;
    std::string error;
    if (!ParseCodePage(args, &codePage, &error)) return UsageError("zip", error);
    const std::string output = args.Value("-o");

    // Check every input before writing anything.
    struct Input {
        std::string path;
        ZipEntryInfo info;
    };
    std::vector<Input> inputs;
    // Keeps the source path so that the message about a clash can name both files.
    std::map<std::string, std::string> names;  // folded name -> source path
    std::error_code ec;
    for (const auto& path : args.positional()) {
        FileFacts facts;
        if (!StatRegularFile(path, &facts, &error)) {
            std::fprintf(stderr, "kelvra-pack zip: %s\n", error.c_str());
            return 1;
        }
        // The output often does not exist yet, hence the test for that first. equivalent compares
        // the files rather than the spelling, so ./a.zip and a.zip are recognised as one.
        if (std::filesystem::exists(output, ec) && std::filesystem::equivalent(path, output, ec)) {
            std::fprintf(stderr, "kelvra-pack zip: %s: is the output package itself\n",
                         path.c_str());
            return 1;
        }
        // The folder is dropped, so old/game.exe and new/game.exe would both become game.exe; the
        // clash check below refuses the second.
        std::string base = std::filesystem::path(path).filename().string();
        Input in;
        in.path = path;
        if (!IsPlainName(base)) {
            std::fprintf(stderr, "kelvra-pack zip: %s: '%s' is not a plain file name\n",
                         path.c_str(), base.c_str());
            return 1;
        }
        if (!platform::Utf8ToCodePage(base, codePage, &in.info.name)) {
            std::fprintf(stderr,
                         "kelvra-pack zip: %s: the name cannot be written in code page %u\n",
                         path.c_str(), codePage);
            return 1;
        }
        // The name is folded first, so Game.exe and GAME.EXE count as the same entry.
        auto clash = names.find(FoldArchivePath(in.info.name));
        if (clash != names.end()) {
            std::fprintf(stderr,
                         "kelvra-pack zip: %s: same entry name as %s (names ignore letter case)\n",
                         path.c_str(), clash->second.c_str());
            return 1;
        }
        names[FoldArchivePath(in.info.name)] = path;
        ToDosDateTime(static_cast<std::time_t>(facts.mtime), &in.info.dosTime, &in.info.dosDate);
        // The condition is the whole "or" expression: either the execute bit or the extension is
        // enough, so a program from a file system without such bits is still marked.
        uint32_t mode = facts.executable || IsWindowsProgram(base) ? kModeExecutable : kModePlain;
        // The Unix mode goes into the upper 16 bits and the DOS attributes into the low byte: a
        // plain file gets 0x81B60020, an executable one 0x81FF0020.
        in.info.externalAttributes = (mode << 16) | kArchiveAttribute;
        inputs.push_back(std::move(in));
    }

    ZipWriter zip;
    if (!zip.Open(output, &error)) {
        std::fprintf(stderr, "kelvra-pack zip: %s\n", error.c_str());
        return 1;
    }
    uint64_t total = 0;
    for (const auto& in : inputs) {
        if (!zip.Add(in.path, in.info, &error)) {
            std::fprintf(stderr, "kelvra-pack zip: %s\n", error.c_str());
            return 1;
        }
        // The entry just added is the last in the list; its size is summed in 64 bits, as several
        // large files together can exceed 32.
        total += zip.entries().back().size;
    }
    // A ZIP's central directory stands behind the entries, so it can be completed only after the
    // last Add.
    if (!zip.Finish(&error)) {
        std::fprintf(stderr, "kelvra-pack zip: %s\n", error.c_str());
        return 1;
    }
    for (const auto& e : zip.entries()) {
        // The entry's distance from the start of the list is its index, and it fits inputs because
        // each input was added once and in order. This needs the loop variable to be a reference;
        // a copy would have an unrelated address.
        std::printf("  %-24s %10u -> %10u  crc %08x\n",
                    inputs[&e - zip.entries().data()].path.c_str(), e.size, e.compressedSize,
                    e.crc32);
    }
    std::printf("%s: %zu entries, %llu bytes in, %llu bytes package\n", output.c_str(),
                zip.entries().size(), static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(zip.size()));
    return 0;
}

const CommandRegistration kRegistration({"zip", "make one updater package (ZIP) from files", kUsage,
                                         Run});

}  // namespace
}  // namespace pack
