// kelvra-pack inspect: what a built updater carries - its package table, each
// package's entries with a full read and CRC-32 check through the updater's
// own ZIP reader, and whether the file holds all the packages.
#include <cstdio>
#include <vector>

#include "delta/delta_format.h"
#include "platform/codepage.h"
#include "tools/check/pack_index.h"
#include "tools/cli/commands.h"
#include "tools/common/pack_args.h"
#include "tools/common/pack_json.h"
#include "tools/common/pack_progress.h"
#include "tools/release/pack_packageset.h"
#include "tools/release/pack_updater.h"
#include "zip/zip_package.h"

namespace pack {
namespace {

const char kUsage[] =
    "usage: kelvra-pack inspect [--codepage CP] [--json] UPDATER\n"
    "\n"
    "Shows an updater made by `kelvra-pack build`: the kind of program (PE or\n"
    "ELF) and whether it is signed, the package table in its image, and for each package (package "
    "i takes the game from version i + 1\n"
    "to i + 2) its offset, length and entries. Every entry is read to its end\n"
    "through the updater's ZIP reader, which checks its CRC-32. Bytes after the\n"
    "last package (an Authenticode signature added by signing) are reported as\n"
    "trailing data, not as an error; a file shorter than its packages is.\n"
    "Each package is also held against its slot, as `kelvra-pack build` does:\n"
    "entries present, update.kvh with update.kvf and bringing version i + 2,\n"
    "delete.lst only in package 8, no two names equal but for letter case, no\n"
    "entry named Version.ini or KelvraUpdate.lock (the updater's own state), with\n"
    "names compared ignoring letter case.\n"
    "An entry NAME.kvdelta is a delta: it is shown with the file it changes, the\n"
    "size and SHA-256 of the file it applies to and of the file it makes.\n"
    "Names are shown converted from code page CP (default 936).\n"
    "--json writes the same as one JSON document.\n"
    "\n"
    "Exit status: 0 every package reads cleanly, 1 a problem, 2 bad arguments.\n";

std::string DosDate(uint16_t date, uint16_t time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9),
                  (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

// What a delta entry's header says: the file it applies to and the one it makes.
struct DeltaReport {
    std::string target;  // UTF-8: the file it changes
    delta::DeltaHeader header;
};

struct EntryReport {
    std::string name;  // UTF-8
    uint32_t size = 0, compressed = 0, crc = 0, attributes = 0;
    uint16_t method = 0;
    std::string time;
    bool isDelta = false;
    DeltaReport delta;  // when isDelta and its header reads
    std::vector<std::string> problems;
};

struct PackageReport {
    int index = 0;
    uint64_t offset = 0, length = 0;
    std::vector<EntryReport> entries;
    std::vector<std::string> problems;  // of the package as a whole
    bool readAll = false;               // every entry read with matching CRC-32
};

// What inspect found, shown as text or as one JSON document.
struct InspectReport {
    std::string path;
    uint64_t fileSize = 0, tablePosition = 0;
    ProgramHead head;
    bool filled = false;  // the table names packages
    uint64_t firstOffset = 0, end = 0;
    std::vector<PackageReport> packages;
    std::vector<std::string> problems;  // of the updater as a whole
    bool complete = false;
    uint64_t trailing = 0;
    bool trailingIsSignature = false;

    size_t ProblemCount() const {
        size_t n = problems.size();
        for (const auto& p : packages) {
            n += p.problems.size();
            for (const auto& e : p.entries) n += e.problems.size();
        }
        return n;
    }
};

// Reads every entry of one package through and holds it against its slot.
PackageReport InspectPackage(const std::string& path, int index, uint64_t offset, uint64_t length,
                             unsigned codePage, std::vector<char>& buffer) {
    PackageReport report;
    report.index = index;
    report.offset = offset;
    report.length = length;
    if (length == 0) {
        report.problems.push_back("the package is empty");
        return report;
    }
    kelvra::CZipPackage zip;
    try {
        zip.SetBufferSizes(1500000, 16384, 32768);
        zip.Open(path, offset, length, kelvra::kOpenExistingReadOnly, 0);
        bool clean = true;
        for (int i = 0; i < zip.GetEntryCount(); ++i) {
            kelvra::CZipEntry e;
            zip.GetEntryInfo(e, static_cast<uint16_t>(i));
            EntryReport entry;
            entry.name = platform::Printable(e.GetName(), codePage);
            entry.size = e.m_uncompressedSize;
            entry.compressed = e.m_compressedSize;
            entry.method = e.m_method;
            entry.crc = e.m_crc32;
            entry.attributes = e.m_externalAttr;
            entry.time = DosDate(e.m_modDate, e.m_modTime);
            try {
                if (!zip.OpenEntry(static_cast<uint16_t>(i))) {
                    entry.problems.push_back("the entry cannot be opened for reading");
                } else {
                    uint64_t total = 0;
                    for (;;) {
                        uint32_t got =
                            zip.ReadEntry(buffer.data(), static_cast<uint32_t>(buffer.size()));
                        total += got;
                        if (got < buffer.size()) break;
                    }
                    int closed = zip.CloseEntry(nullptr, false);
                    if (closed != 1 || total != e.m_uncompressedSize) {
                        entry.problems.push_back("read " + std::to_string(total) + " of " +
                                                 std::to_string(e.m_uncompressedSize) + " bytes");
                    }
                }
            } catch (const kelvra::CException& ex) {
                entry.problems.push_back(DescribeZipError(ex) + " while reading the entry");
                zip.CloseEntry(nullptr, true);
            }
            if (delta::IsDeltaName(e.GetName())) {
                entry.isDelta = true;
                entry.delta.target =
                    platform::Printable(delta::DeltaTargetName(e.GetName()), codePage);
                std::string why;
                try {
                    if (!zip.ReadDeltaHeader(static_cast<uint16_t>(i), &entry.delta.header, &why))
                        entry.problems.push_back("not a delta: " + why);
                } catch (const kelvra::CException& ex) {
                    entry.problems.push_back(DescribeZipError(ex) + " while reading its header");
                }
            }
            clean = clean && entry.problems.empty();
            report.entries.push_back(std::move(entry));
        }
        zip.Close(false);
        report.readAll = clean;
    } catch (const kelvra::CException& ex) {
        report.problems.push_back(DescribeZipError(ex));
        zip.Close(true);
        return report;
    }
    // What the package must be in its slot of the set.
    for (const auto& why : PackageProblems(path, offset, length, index)) {
        report.problems.push_back(why);
    }
    return report;
}

// Fills the report; it stops early when the table names no packages it can read.
void Inspect(const UpdaterLayout& layout, unsigned codePage, InspectReport* r) {
    const kelvra::PackageSet& set = layout.packages;
    r->fileSize = layout.fileSize;
    r->tablePosition = layout.tablePosition;
    r->head = layout.head;
    if (!set.HasPackages()) {
        r->problems.push_back("the table is empty: a stub that `kelvra-pack build` has not filled");
        return;
    }
    if (!set.EndOffset(&r->end)) {
        r->problems.push_back("the table's lengths overflow: a damaged table");
        return;
    }
    r->filled = true;
    r->firstOffset = set.firstOffset;
    if (set.firstOffset < layout.tablePosition + kelvra::kPackageTableSize) {
        r->problems.push_back(
            "the first package would start inside the image, before the end of its table");
    }
    if (layout.fileSize < r->end) {
        r->problems.push_back("incomplete: the file has " + std::to_string(layout.fileSize) +
                              " bytes, its packages need " + std::to_string(r->end));
        return;
    }
    std::vector<char> buffer(1 << 16);
    for (int i = 0; i < kelvra::kPackageCount; ++i) {
        r->packages.push_back(InspectPackage(r->path, i, set.GetPackageOffset(i),
                                             set.PackageSizeTable[i], codePage, buffer));
    }
    r->complete = true;
    r->trailing = layout.fileSize - r->end;
    const ProgramHead& head = layout.head;
    r->trailingIsSignature = r->trailing > 0 && head.hasCertificateTable &&
                             head.certificateOffset >= r->end &&
                             head.certificateOffset + head.certificateSize <= layout.fileSize;
}

std::string SignatureText(const ProgramHead& head) {
    if (!head.hasCertificateTable) return "not signed";
    return "signed (Authenticode certificate table at " + std::to_string(head.certificateOffset) +
           ", " + std::to_string(head.certificateSize) + " bytes)";
}

void PrintText(const InspectReport& r) {
    std::printf("%s: %llu bytes, package table at %llu\n", r.path.c_str(),
                static_cast<unsigned long long>(r.fileSize),
                static_cast<unsigned long long>(r.tablePosition));
    std::printf("program: %s, %s\n", ProgramKindName(r.head.kind), SignatureText(r.head).c_str());
    if (r.filled) {
        std::printf("first package at %llu (0x%llX), packages end at %llu\n",
                    static_cast<unsigned long long>(r.firstOffset),
                    static_cast<unsigned long long>(r.firstOffset),
                    static_cast<unsigned long long>(r.end));
    }
    for (const auto& why : r.problems) std::printf("problem: %s\n", why.c_str());
    for (const auto& p : r.packages) {
        std::printf("package %d (version %d -> %d): offset %llu, length %llu\n", p.index,
                    p.index + 1, p.index + 2, static_cast<unsigned long long>(p.offset),
                    static_cast<unsigned long long>(p.length));
        for (const auto& e : p.entries) {
            std::printf("  %-24s %10u -> %10u  method %u  crc %08x  attr %08x  %s\n",
                        e.name.c_str(), e.size, e.compressed, e.method, e.crc, e.attributes,
                        e.time.c_str());
            if (e.isDelta && e.problems.empty()) {
                const delta::DeltaHeader& h = e.delta.header;
                std::printf(
                    "    delta of %s: applies to %llu bytes (SHA-256 %s), makes %llu "
                    "bytes (SHA-256 %s)\n",
                    e.delta.target.c_str(), static_cast<unsigned long long>(h.source.size),
                    delta::ToHex(h.source.sha256).c_str(),
                    static_cast<unsigned long long>(h.target.size),
                    delta::ToHex(h.target.sha256).c_str());
            }
            for (const auto& why : e.problems) std::printf("    problem: %s\n", why.c_str());
        }
        if (p.readAll) {
            std::printf("  %s, all read with matching CRC-32\n",
                        Counted(p.entries.size(), "entry", "entries").c_str());
        }
        for (const auto& why : p.problems) std::printf("  problem: %s\n", why.c_str());
    }
    if (r.complete) {
        if (r.trailing == 0) {
            std::printf("complete: the packages end with the file\n");
        } else {
            std::printf("complete, with %llu bytes of trailing data after the packages%s\n",
                        static_cast<unsigned long long>(r.trailing),
                        r.trailingIsSignature
                            ? " (the PE certificate table: an Authenticode signature)"
                            : "");
        }
    }
    if (r.ProblemCount() > 0 && r.complete) {
        std::printf("%s: %zu problems\n", r.path.c_str(), r.ProblemCount());
    }
}

void Problems(JsonWriter& j, const std::vector<std::string>& problems) {
    j.Key("problems").BeginArray();
    for (const auto& why : problems) j.String(why);
    j.EndArray();
}

void PrintJson(const InspectReport& r) {
    JsonWriter j;
    j.BeginObject().Key("updater").Path(r.path).Key("bytes").Number(r.fileSize);
    j.Key("table_position").Number(r.tablePosition);
    j.Key("program").String(ProgramKindName(r.head.kind));
    j.Key("signed").Bool(r.head.hasCertificateTable);
    j.Key("packages").BeginArray();
    for (const auto& p : r.packages) {
        j.BeginObject().Key("package").Number(static_cast<uint64_t>(p.index));
        j.Key("offset").Number(p.offset).Key("length").Number(p.length);
        j.Key("entries").BeginArray();
        for (const auto& e : p.entries) {
            j.BeginObject().Key("name").String(e.name).Key("size").Number(e.size);
            j.Key("compressed").Number(e.compressed).Key("method").Number(e.method);
            j.Key("crc32").Number(e.crc).Key("attributes").Number(e.attributes);
            j.Key("time").String(e.time);
            // Only a delta carries the key: packages without deltas report as before.
            if (e.isDelta) {
                j.Key("delta").BeginObject().Key("file").String(e.delta.target);
                const delta::DeltaHeader& h = e.delta.header;
                j.Key("source_size").Number(h.source.size);
                j.Key("source_sha256").String(delta::ToHex(h.source.sha256));
                j.Key("target_size").Number(h.target.size);
                j.Key("target_sha256").String(delta::ToHex(h.target.sha256));
                j.EndObject();
            }
            Problems(j, e.problems);
            j.EndObject();
        }
        j.EndArray();
        Problems(j, p.problems);
        j.EndObject();
    }
    j.EndArray();
    j.Key("complete").Bool(r.complete).Key("trailing_bytes").Number(r.trailing);
    j.Key("trailing_is_signature").Bool(r.trailingIsSignature);
    Problems(j, r.problems);
    j.Key("problem_count").Number(r.ProblemCount());
    std::fputs(j.EndObject().Text().c_str(), stdout);
}

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"--codepage"}, {"--json"})) return UsageError("inspect", args.error());
    if (args.positional().size() != 1) return UsageError("inspect", "give one updater file");
    unsigned codePage = 936;
    std::string error;
    if (!ParseCodePage(args, &codePage, &error)) return UsageError("inspect", error);
    InspectReport report;
    report.path = args.positional()[0];

    UpdaterLayout layout;
    if (!ReadUpdaterLayout(report.path, &layout, &error)) {
        return Failure("inspect", error);
    }
    Inspect(layout, codePage, &report);
    if (args.Has("--json")) {
        PrintJson(report);
    } else {
        PrintText(report);
    }
    return report.ProblemCount() == 0 ? 0 : 1;
}

const Command kCommand = {"inspect", "show and check the packages of an updater", kUsage, Run};

}  // namespace

const Command& InspectCommand() {
    return kCommand;
}
}  // namespace pack
