// kelvra-pack extract: every entry of a data archive as a file in a folder.
#include <cstdio>
#include <map>
#include <vector>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/filemeta.h"
#include "platform/game_folder.h"
#include "tools/check/pack_index.h"
#include "tools/cli/commands.h"
#include "tools/common/pack_args.h"
#include "tools/common/pack_fs.h"
#include "tools/common/pack_names.h"
#include "tools/common/pack_output.h"
#include "tools/common/pack_path.h"
#include "tools/common/pack_progress.h"
#include "tools/release/pack_archive.h"

namespace pack {
namespace {

const char kUsage[] =
    "usage: kelvra-pack extract [--codepage CP] INDEX DATA OUT_DIR\n"
    "\n"
    "Writes every entry of the index INDEX, read from the data file DATA, as a\n"
    "file under OUT_DIR (made when missing): folders for the archive's folders,\n"
    "names converted from code page CP (default 936), modification time from the\n"
    "entry's time. Existing files of the same name are replaced.\n"
    "A name that could leave OUT_DIR (\"..\", \".\", empty, or holding '/', ':' or\n"
    "a '\\' that is no part of a double-byte character), a name Windows cannot\n"
    "create (< > \" | ? * or control characters, device names such as CON or\n"
    "aux.txt, a trailing dot or space), a body outside DATA, and two paths that\n"
    "differ only in letter case are errors: every one is listed and nothing is\n"
    "written.\n"
    "\n"
    "Exit status: 0 extracted, 1 failed, 2 bad arguments.\n";

int Fail(const std::string& error) {
    std::fprintf(stderr, "kelvra-pack extract: %s\n", error.c_str());
    return 1;
}

// A name of the archive as one safe path component on disk.
bool DiskName(const std::string& name, unsigned codePage, const std::string& where,
              std::string* out, std::string* error) {
    bool separator = false;
    const char* p = name.data();
    const char* end = p + name.size();
    while (p < end) {
        size_t n = platform::CharLength(p, end, codePage);
        if (n == 1 && (*p == '\\' || *p == '/' || *p == ':')) separator = true;
        p += n;
    }
    if (name.empty() || name == "." || name == ".." || separator) {
        *error = where + ": the name '" + platform::Printable(name, codePage) +
                 "' is not a plain name and could lead outside the output folder";
        return false;
    }
    if (!platform::CodePageToUtf8(name, codePage, out)) {
        *error = where + ": the name '" + platform::Printable(name, codePage) +
                 "' is not valid in code page " + std::to_string(codePage);
        return false;
    }
    std::string converted;
    std::string why = NameProblem(*out, codePage, &converted);
    if (!why.empty()) {
        *error = where + ": the name '" + platform::Printable(name, codePage) + "' " + why;
        return false;
    }
    const std::string utf8 = *out;
    if (!Utf8ToNarrow(utf8, out)) {
        *error = where + ": the name '" + ShownUtf8(utf8) + "' " + NotInPathCodePage();
        return false;
    }
    return true;
}

struct Planned {
    const kelvra::ArchiveEntry* entry;
    std::vector<std::string> parts;  // disk names: folders, then the file
};

// Writes one body into its place below the output folder, through the same
// door the updater uses for a game folder: no folder on the way is entered
// through a link, and a file already there in another letter case is the one
// replaced.
bool CopyOut(platform::File& data, const kelvra::ArchiveEntry& e, platform::GameFolder& door,
             const std::vector<std::string>& parts, std::vector<char>& buffer, std::string* error) {
    OutputFile out;
    if (!out.OpenIn(door, parts, error)) return false;
    if (data.Seek(static_cast<int64_t>(e.offset), platform::SeekOrigin::kBegin) < 0) {
        *error = OsError(data.Path(), "cannot seek", data.LastErrorCode());
        return false;
    }
    uint64_t left = e.length;
    while (left > 0) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        int64_t got = data.Read(buffer.data(), chunk);
        if (got != static_cast<int64_t>(chunk)) {
            *error = OsError(data.Path(), "cannot read a body", got < 0 ? data.LastErrorCode() : 0);
            return false;
        }
        if (!out.Write(buffer.data(), chunk, error)) return false;
        Progress::Advance(chunk);
        left -= chunk;
    }
    // The entry's time on the open file: nothing is looked up by name again.
    platform::SetFileTimes(out.file(), static_cast<std::time_t>(e.fileTime));
    return out.Commit(error);
}

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"--codepage"}, {})) return UsageError("extract", args.error());
    if (args.positional().size() != 3) return UsageError("extract", "give INDEX, DATA and OUT_DIR");
    unsigned codePage = 936;
    std::string error;
    if (!ParseCodePage(args, &codePage, &error)) return UsageError("extract", error);
    const std::string indexPath = args.positional()[0];
    const std::string dataPath = args.positional()[1];
    const std::string outDir = args.positional()[2];

    LoadedIndex index;
    if (!LoadIndex(indexPath, &index, &error)) return Fail(error);
    platform::File data;
    if (!data.Open(dataPath, platform::kRead)) {
        return Fail(OsError(dataPath, "cannot open", data.LastErrorCode()));
    }
    const uint64_t dataSize = static_cast<uint64_t>(data.Length());

    // Plan everything before writing anything, so a bad entry leaves no half
    // output; every bad entry is listed.
    std::vector<Planned> plan;
    std::map<std::string, std::string> taken;  // folded disk path -> archive path
    NameCheck problems(codePage);
    ForEachEntry(index.image.root, [&](const EntryVisit& v) {
        const kelvra::ArchiveEntry& e = *v.entry;
        std::string where = indexPath + ": " + platform::Printable(v.ArchivePath(), codePage);
        Planned p{&e, {}};
        bool ok = true;
        for (const std::string* folder : v.folders) {
            std::string name;
            if (!DiskName(*folder, codePage, where, &name, &error)) {
                problems.Add(error);
                ok = false;
            }
            p.parts.push_back(name);
        }
        std::string name;
        if (!DiskName(e.name, codePage, where, &name, &error)) {
            problems.Add(error);
            ok = false;
        }
        p.parts.push_back(name);
        if (e.offset > dataSize || dataSize - e.offset < uint64_t{e.length} + 1) {
            problems.Add(where + ": the body (offset " + std::to_string(e.offset) + ", length " +
                         std::to_string(e.length) + ") lies outside " + dataPath);
            ok = false;
        }
        if (!ok) return true;
        std::string relative;
        for (const auto& part : p.parts) relative += (relative.empty() ? "" : "/") + part;
        auto [it, fresh] = taken.emplace(FoldArchivePath(relative), relative);
        if (!fresh) {
            problems.Add(where + ": same path as " + it->second +
                         " (the archive ignores letter case)");
            return true;
        }
        plan.push_back(std::move(p));
        return true;
    });
    if (!problems.ok()) return Fail(problems.Report());

    std::vector<char> buffer(1 << 18);
    uint64_t bytes = 0, total = 0;
    for (const auto& p : plan) total += p.entry->length;
    if (!EnsureFolder(outDir, &error)) return Fail(error);
    platform::GameFolder door(outDir);
    {
        ProgressScope progress("extract " + indexPath, total);
        for (const auto& p : plan) {
            if (!CopyOut(data, *p.entry, door, p.parts, buffer, &error)) return Fail(error);
            bytes += p.entry->length;
        }
    }
    if (!Quiet())
        std::printf("%s: %zu files, %llu bytes extracted to %s\n", indexPath.c_str(), plan.size(),
                    static_cast<unsigned long long>(bytes), outDir.c_str());
    return 0;
}

const Command kCommand = {"extract", "write every entry of a data archive to files", kUsage, Run};

}  // namespace

const Command& ExtractCommand() {
    return kCommand;
}
}  // namespace pack
