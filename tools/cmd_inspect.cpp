// kelvra-pack inspect: what a built updater carries - its package table, each
// package's entries with a full read and CRC-32 check through the updater's
// own ZIP reader, and whether the file holds all the packages.
#include <cstdio>
#include <vector>

#include "tools/commands.h"
#include "tools/pack_args.h"
#include "tools/pack_index.h"
#include "tools/pack_packageset.h"
#include "tools/pack_updater.h"
#include "zip/zip_package.h"

namespace pack {
namespace {

// Reads the updater's layout and then goes through its packages where they lie in the file,
// printing what it finds and counting problems. Run first settles what the offsets depend on: a
// readable layout, a filled table, lengths that do not overflow and a file long enough to hold
// them; a failure there ends the run at once. InspectPackage then handles one slot at a time with
// a read buffer shared by all of them, and returns its number of problems. The sum of these
// decides the exit status.
const char kUsage[] =
    "usage: kelvra-pack inspect [--codepage CP] UPDATER\n"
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
    "delete.lst only in package 8, no two names equal but for letter case.\n"
    "Names are shown converted from code page CP (default 936).\n"
    "\n"
    "Exit status: 0 every package reads cleanly, 1 a problem, 2 bad arguments.\n";

// Unpacks the two 16-bit values: the date has 7 bits of years since 1980, 4 of month and 5 of day,
// the time 5 bits of hour, 6 of minute and 5 of two-second units. 0x5A21 and 0x6C8F give
// 2025-01-01 13:36:30. Nothing is range-checked, so a zero date shows as 1980-00-00.
std::string DosDate(uint16_t date, uint16_t time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9),
                  (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

// Lists one package and reads every entry through; the number of problems.
int InspectPackage(const std::string& path, int index, uint64_t offset, uint64_t length,
                   unsigned codePage, std::vector<char>& buffer) {
    std::printf("package %d (version %d -> %d): offset %llu, length %llu\n", index, index + 1,
                index + 2, static_cast<unsigned long long>(offset),
                static_cast<unsigned long long>(length));
    // Counts as one problem and returns before the ZIP reader is given an empty range.
    if (length == 0) {
        std::printf("  problem: the package is empty\n");
        return 1;
    }
    int problems = 0;
    kelvra::CZipPackage zip;
    // Two levels of catching: an exception while an entry is read costs only that entry and the
    // loop goes on, while one from opening the package or getting an entry's data ends this
    // package.
    try {
        zip.SetBufferSizes(1500000, 16384, 32768);
        // The offset and length confine the reader to one package inside the updater, so nothing
        // is unpacked to a file of its own.
        zip.Open(path, offset, length, kelvra::kOpenExistingReadOnly, 0);
        for (int i = 0; i < zip.GetEntryCount(); ++i) {
            kelvra::CZipEntry e;
            zip.GetEntryInfo(e, static_cast<uint16_t>(i));
            std::printf("  %-24s %10u -> %10u  method %u  crc %08x  attr %08x  %s\n",
                        Printable(e.GetName(), codePage).c_str(), e.m_uUncomprSize, e.m_uComprSize,
                        e.m_uMethod, e.m_uCrc32, e.m_uExternalAttr,
                        DosDate(e.m_uModDate, e.m_uModTime).c_str());
            try {
                if (!zip.OpenEntry(static_cast<uint16_t>(i))) {
                    std::printf("    problem: the entry cannot be opened for reading\n");
                    ++problems;
                    continue;
                }
                uint64_t total = 0;
                for (;;) {
                    uint32_t got =
                        zip.ReadEntry(buffer.data(), static_cast<uint32_t>(buffer.size()));
                    total += got;
                    // A read that does not fill the buffer marks the end. An entry of 70000 bytes
                    // gives 65536 and then 4464; one of exactly 131072 needs a third read that
                    // returns 0.
                    if (got < buffer.size()) break;
                }
                int closed = zip.CloseEntry(nullptr, false);
                // Both must hold: the close reports 1, and the bytes delivered add up to the size
                // in the entry's header. Either failing makes one problem, not two.
                if (closed != 1 || total != e.m_uUncomprSize) {
                    std::printf("    problem: read %llu of %u bytes\n",
                                static_cast<unsigned long long>(total), e.m_uUncomprSize);
                    ++problems;
                }
            } catch (const kelvra::CException& ex) {
                std::printf("    problem: %s while reading the entry\n",
                            DescribeZipError(ex).c_str());
                // The entry is still open after an exception, so it is closed here, with the flag
                // the normal path leaves false, before the loop opens the next one.
                zip.CloseEntry(nullptr, true);
                ++problems;
            }
        }
        // Fetched before the package is closed, because the summary line is printed afterwards.
        const int entries = zip.GetEntryCount();
        zip.Close(false);
        // Speaks for the entries only: problems with the package's slot are looked for further
        // down and may still follow this line.
        if (problems == 0) {
            std::printf("  %d entries, all read with matching CRC-32\n", entries);
        }
    } catch (const kelvra::CException& ex) {
        std::printf("  problem: %s\n", DescribeZipError(ex).c_str());
        zip.Close(true);
        // Keeps the entry problems found so far and adds one for the package itself. The slot
        // checks are skipped for a package that could not be read through.
        return problems + 1;
    }
    // What the package must be in its slot of the set.
    for (const auto& why : PackageProblems(path, offset, length, index)) {
        std::printf("  problem: %s\n", why.c_str());
        ++problems;
    }
    return problems;
}

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"--codepage"}, {})) return UsageError("inspect", args.error());
    if (args.positional().size() != 1) return UsageError("inspect", "give one updater file");
    // Used when --codepage is absent. It affects only how entry names are shown, not the checks.
    unsigned codePage = 936;
    std::string error;
    if (!ParseCodePage(args, &codePage, &error)) return UsageError("inspect", error);
    const std::string path = args.positional()[0];

    UpdaterLayout layout;
    if (!ReadUpdaterLayout(path, &layout, &error)) {
        std::fprintf(stderr, "kelvra-pack inspect: %s\n", error.c_str());
        return 1;
    }
    const kelvra::PackageSet& set = layout.packages;
    std::printf("%s: %llu bytes, package table at %llu\n", path.c_str(),
                static_cast<unsigned long long>(layout.fileSize),
                static_cast<unsigned long long>(layout.tablePosition));
    const ProgramHead& head = layout.head;
    // The c_str() pointer refers to a temporary string, which lives until the whole printf
    // statement is done. Moving the expression into a pointer variable first would leave that
    // pointer dangling.
    std::printf("program: %s, %s\n", ProgramKindName(head.kind),
                head.hasCertificateTable ? ("signed (Authenticode certificate table at " +
                                            std::to_string(head.certificateOffset) + ", " +
                                            std::to_string(head.certificateSize) + " bytes)")
                                               .c_str()
                                         : "not signed");
    if (!set.HasPackages()) {
        std::printf(
            "problem: the table is empty: a stub that `kelvra-pack build` has not filled\n");
        return 1;
    }
    uint64_t end = 0;
    // Has to pass before any offset is used, since those are sums of the same lengths.
    if (!set.EndOffset(&end)) {
        std::printf("problem: the table's lengths overflow: a damaged table\n");
        return 1;
    }
    std::printf("first package at %llu (0x%llX), packages end at %llu\n",
                static_cast<unsigned long long>(set.firstOffset),
                static_cast<unsigned long long>(set.firstOffset),
                static_cast<unsigned long long>(end));
    int problems = 0;
    // Counted but not fatal: with the table at 4096, a first package at 4000 is reported and the
    // packages are still read.
    if (set.firstOffset < layout.tablePosition + kelvra::kPackageTableSize) {
        std::printf(
            "problem: the first package would start inside the image, before the end of "
            "its table\n");
        ++problems;
    }
    // Ends the run, because reading the packages would go past the end of the file. It also
    // guarantees that the unsigned subtraction for the trailing bytes cannot wrap.
    if (layout.fileSize < end) {
        std::printf("problem: incomplete: the file has %llu bytes, its packages need %llu\n",
                    static_cast<unsigned long long>(layout.fileSize),
                    static_cast<unsigned long long>(end));
        return 1;
    }
    // Allocated once for all packages. It must not be empty: the read loop stops when a read
    // returns less than the buffer's size, which could never happen with size 0.
    std::vector<char> buffer(1 << 16);
    for (int i = 0; i < kelvra::kPackageCount; ++i) {
        problems += InspectPackage(path, i, set.GetPackageOffset(i), set.PackageSizeTable[i],
                                   codePage, buffer);
    }
    const uint64_t trailing = layout.fileSize - end;
    if (trailing == 0) {
        std::printf("complete: the packages end with the file\n");
    } else {
        // The trailing bytes are called a signature only if the certificate table lies wholly
        // behind the packages and within the file: with packages ending at 9000000 in a file of
        // 9008192, a table at 9000000 of 8192 bytes qualifies. Only its place is compared; the
        // signature itself is not verified here.
        bool signature = head.hasCertificateTable && head.certificateOffset >= end &&
                         head.certificateOffset + head.certificateSize <= layout.fileSize;
        std::printf("complete, with %llu bytes of trailing data after the packages%s\n",
                    static_cast<unsigned long long>(trailing),
                    signature ? " (the PE certificate table: an Authenticode signature)" : "");
    }
    // The line above may say complete even when problems were counted, as it speaks only of the
    // file's length; the exit status follows the count.
    if (problems > 0) {
        std::printf("%s: %d problems\n", path.c_str(), problems);
        return 1;
    }
    return 0;
}

const CommandRegistration kRegistration({"inspect", "show and check the packages of an updater",
                                         kUsage, Run});

}  // namespace
}  // namespace pack
