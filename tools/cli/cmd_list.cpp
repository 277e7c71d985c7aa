// kelvra-pack list: what a data archive's index holds.
#include <cstdio>

#include "platform/codepage.h"
#include "tools/check/pack_index.h"
#include "tools/cli/commands.h"
#include "tools/common/pack_args.h"
#include "tools/common/pack_json.h"
#include "tools/common/pack_progress.h"

namespace pack {
namespace {

const char kUsage[] =
    "usage: kelvra-pack list [--codepage CP] [--json] INDEX\n"
    "\n"
    "Lists a data archive's index (data.kvh or update.kvh): every entry with its\n"
    "archive path, offset, length and time (UTC), in index order; the free\n"
    "ranges of the data file; and the totals: entries, body bytes, free ranges\n"
    "and their bytes, the lost-space total, the header's version and file count.\n"
    "Names are shown converted from code page CP (default 936).\n"
    "--json writes the same as one JSON document (names in UTF-8, times as\n"
    "\"YYYY-MM-DD hh:mm:ss\" UTC).\n"
    "\n"
    "Exit status: 0 listed, 1 unreadable or malformed index, 2 bad arguments.\n";

void PrintJson(const std::string& path, const kelvra::IndexImage& image, unsigned codePage) {
    JsonWriter j;
    j.BeginObject().Key("index").Path(path).Key("version").Number(image.header.version);
    j.Key("header_file_count").Number(static_cast<uint64_t>(image.header.fileCount));
    j.Key("entries").BeginArray();
    uint64_t entries = 0, bodyBytes = 0;
    ForEachEntry(image.root, [&](const EntryVisit& v) {
        j.BeginObject().Key("path").String(platform::Printable(v.ArchivePath(), codePage));
        j.Key("offset").Number(v.entry->offset).Key("length").Number(v.entry->length);
        j.Key("time").String(UtcDate(v.entry->fileTime)).EndObject();
        ++entries;
        bodyBytes += v.entry->length;
        return true;
    });
    j.EndArray().Key("free_ranges").BeginArray();
    uint64_t freeBytes = 0;
    for (const auto& r : image.freeList) {
        j.BeginObject().Key("offset").Number(r->offset).Key("length").Number(r->length);
        j.Key("last_held_by").String(platform::Printable(r->name, codePage)).EndObject();
        freeBytes += r->length;
    }
    j.EndArray().Key("entry_count").Number(entries).Key("body_bytes").Number(bodyBytes);
    j.Key("free_bytes").Number(freeBytes).Key("lost_space");
    if (image.hasLostSpace) {
        j.Number(image.lostSpace);
    } else {
        j.Null();
    }
    std::fputs(j.EndObject().Text().c_str(), stdout);
}

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"--codepage"}, {"--json"})) return UsageError("list", args.error());
    if (args.positional().size() != 1) return UsageError("list", "give one index file");
    unsigned codePage = 936;
    std::string error;
    if (!ParseCodePage(args, &codePage, &error)) return UsageError("list", error);
    const std::string path = args.positional()[0];
    LoadedIndex index;
    if (!LoadIndex(path, &index, &error)) {
        return Failure("list", error);
    }
    const kelvra::IndexImage& image = index.image;
    if (args.Has("--json")) {
        PrintJson(path, image, codePage);
        return 0;
    }

    std::printf("%12s %10s  %-19s  %s\n", "offset", "length", "time (UTC)", "path");
    uint64_t entries = 0, bodyBytes = 0;
    ForEachEntry(image.root, [&](const EntryVisit& v) {
        std::printf("%12llu %10u  %-19s  %s\n", static_cast<unsigned long long>(v.entry->offset),
                    v.entry->length, UtcDate(v.entry->fileTime).c_str(),
                    platform::Printable(v.ArchivePath(), codePage).c_str());
        ++entries;
        bodyBytes += v.entry->length;
        return true;
    });
    uint64_t freeBytes = 0;
    if (!image.freeList.empty()) {
        std::printf("\nfree ranges (in list order):\n");
        for (const auto& r : image.freeList) {
            std::printf("%12llu %10u  last held by %s\n",
                        static_cast<unsigned long long>(r->offset), r->length,
                        platform::Printable(r->name, codePage).c_str());
            freeBytes += r->length;
        }
    }
    std::printf("\n%s: version %u, header file count %d\n", path.c_str(), image.header.version,
                image.header.fileCount);
    std::printf("%s, %llu body bytes; %s, %llu free bytes; lost-space total %u%s\n",
                Counted(entries, "entry", "entries").c_str(),
                static_cast<unsigned long long>(bodyBytes),
                Counted(image.freeList.size(), "free range", "free ranges").c_str(),
                static_cast<unsigned long long>(freeBytes), image.lostSpace,
                image.hasLostSpace ? "" : " (not stored)");
    return 0;
}

const Command kCommand = {"list", "list the entries and free ranges of an index", kUsage, Run};

}  // namespace

const Command& ListCommand() {
    return kCommand;
}
}  // namespace pack
