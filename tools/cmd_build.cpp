// kelvra-pack build: makes an updater from a stub (the linked updater program,
// Windows PE or POSIX ELF) and nine packages: the packages go behind the image
// back to back and the image's package table gets their positions.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/bytes.h"
#include "platform/file.h"
#include "tools/commands.h"
#include "tools/pack_args.h"
#include "tools/pack_output.h"
#include "update/package_set.h"

namespace pack {
namespace {

// Builds the updater's image in memory first and only then writes it, followed by the packages,
// through an OutputFile. Run drives the work: ReadWhole and FindTable settle the stub,
// CheckPackage examines each package and puts its length into the PackageSet, and CopyInto streams
// the packages out in slot order. The length measured by CheckPackage is both the one encoded into
// the table and the one copied, so checks, encoding and copying must keep this order. A failing
// step leaves its message in a shared error string, which Fail prints.
const char kUsage[] =
    "usage: kelvra-pack build --stub STUB -o OUT PKG0.zip ... PKG8.zip\n"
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
    "\n"
    "Each package must be a standalone ZIP archive: a local header first, an\n"
    "end-of-central-directory record last, offsets counted from its first byte\n"
    "(as kelvra-pack zip makes them). Prints the offset and length of each.\n"
    "Exit status: 0 written, 1 failed, 2 bad arguments.\n";

// The mark that opens the package table. The table's fields follow right behind it, so reading and
// filling them both start at the mark's position plus sizeof kMagic.
constexpr uint8_t kMagic[] = {KELVRA_PACKAGE_TABLE_MAGIC};
static_assert(sizeof kMagic == kelvra::kPackageTableMagicSize);
// Size of a ZIP end-of-central-directory record without its comment: 4 bytes of signature, four
// 16-bit fields, two 32-bit fields and the 16-bit comment length, 4 + 8 + 8 + 2 = 22.
constexpr size_t kEndRecordSize = 22;

bool ReadWhole(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
    platform::File file;
    if (!file.Open(path, platform::kRead)) {
        *error = OsError(path, "cannot open", file.LastErrorCode());
        return false;
    }
    int64_t length = file.Length();
    // This test has to come before the cast below, where a negative length would turn into a huge
    // size for the vector.
    if (length < 0) {
        *error = OsError(path, "cannot tell its size", file.LastErrorCode());
        return false;
    }
    data->resize(static_cast<size_t>(length));
    // Comparing with the full length turns a short read into a failure too, so the caller never
    // works on a stub whose tail is just zero bytes.
    if (file.Read(data->data(), data->size()) != length) {
        *error = OsError(path, "cannot read", file.LastErrorCode());
        return false;
    }
    return true;
}

// The position of the one package table in the stub, or false with a message.
bool FindTable(const std::string& path, const std::vector<uint8_t>& stub, size_t* position,
               std::string* error) {
    std::vector<size_t> found;
    // The search resumes one byte after each hit, so overlapping marks are counted as well. The
    // break comes before the increment, which keeps the iterator from moving past the end.
    for (auto it = stub.begin();; ++it) {
        it = std::search(it, stub.end(), std::begin(kMagic), std::end(kMagic));
        if (it == stub.end()) break;
        found.push_back(static_cast<size_t>(it - stub.begin()));
    }
    if (found.empty()) {
        *error = path + ": no package table: not an updater program";
        return false;
    }
    // Filling the wrong one of several marks would overwrite unrelated bytes of the program, so
    // more than one is refused rather than taking the first.
    if (found.size() > 1) {
        *error = path + ": the package table's mark occurs " + std::to_string(found.size()) +
                 " times: cannot tell which to fill";
        return false;
    }
    // Must precede the decoding below, which reads the fields behind the mark and would run past
    // the buffer if the stub ended inside the table.
    if (found[0] + kelvra::kPackageTableSize > stub.size()) {
        *error = path + ": the package table is cut off";
        return false;
    }
    kelvra::PackageSet existing;
    kelvra::DecodePackageFields(stub.data() + found[0] + sizeof kMagic,
                                kelvra::kPackageTableFieldsSize, &existing);
    // The stub is copied whole, so a filled updater would carry its old packages along as if they
    // were part of the image.
    if (existing.HasPackages()) {
        *error = path + ": already an updater with packages (offset " +
                 std::to_string(existing.firstOffset) + "); give the program as linked";
        return false;
    }
    *position = found[0];
    return true;
}

// The checks that make a file a package the updater can read in place: a
// standalone ZIP whose end record is its last bytes and whose central
// directory ends where the end record starts, i.e. whose offsets count from
// its own first byte.
bool CheckPackage(const std::string& path, uint64_t* length, std::string* error) {
    platform::File file;
    if (!file.Open(path, platform::kRead)) {
        *error = OsError(path, "cannot open", file.LastErrorCode());
        return false;
    }
    int64_t size = file.Length();
    // The signed comparison also catches a negative length. With at least 22 bytes certain, the
    // subtraction that starts the scan below cannot wrap.
    if (size < static_cast<int64_t>(kEndRecordSize)) {
        *error = path + ": not a ZIP archive (too short for an end-of-central-directory record)";
        return false;
    }
    // The end record with a comment of up to 65535 bytes.
    const int64_t tailSize = std::min<int64_t>(size, kEndRecordSize + 65535);
    std::vector<uint8_t> tail(static_cast<size_t>(tailSize));
    if (file.Seek(size - tailSize, platform::SeekOrigin::kBegin) < 0 ||
        file.Read(tail.data(), tail.size()) != tailSize) {
        *error = OsError(path, "cannot read", file.LastErrorCode());
        return false;
    }
    // Scans backwards from the last place a record fits. The loop starts one too high because at--
    // lowers it before the body runs: a 22-byte tail gives exactly one pass, with at = 0.
    for (size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
        platform::ByteReader r(tail.data() + at, tail.size() - at);
        if (r.U32() != 0x06054B50) continue;
        uint16_t disk = r.U16(), cdDisk = r.U16(), here = r.U16(), total = r.U16();
        uint32_t cdSize = r.U32(), cdOffset = r.U32();
        uint16_t commentLength = r.U16();
        // The comment must reach exactly to the end of the file. With a 10-byte comment the record
        // starts 32 bytes before the end and 10 bytes remain after its fixed part. A signature
        // that merely turns up inside other data fails this and the scan goes on.
        if (!r.ok() || commentLength != r.remaining()) continue;
        // Turns the position in the tail into one in the file. For 100000 bytes the tail holds the
        // last 65557 and starts at 34443, so at = 65535 means 99978, the file's last 22 bytes.
        const uint64_t endRecord = static_cast<uint64_t>(size - tailSize) + at;
        if (disk != 0 || cdDisk != 0 || here != total) {
            *error = path + ": a multi-volume ZIP archive cannot be a package";
            return false;
        }
        // Added in 64 bits so that two 32-bit values cannot wrap. A directory at 900 of 78 bytes
        // fits an end record at 978; with 50 bytes put in front of the archive the record moves to
        // 1028 while the sum stays 978.
        if (static_cast<uint64_t>(cdOffset) + cdSize != endRecord) {
            *error = path +
                     ": the central directory does not end at the end record (data in front of the "
                     "archive, or a ZIP64 archive): not a standalone package";
            return false;
        }
        uint8_t head[4] = {};
        // An archive without entries has no local header, so its first bytes are not looked at.
        if (total > 0 && (file.Seek(0, platform::SeekOrigin::kBegin) < 0 ||
                          file.Read(head, 4) != 4 || std::memcmp(head, "PK\x03\x04", 4) != 0)) {
            *error = path + ": does not start with a local file header";
            return false;
        }
        *length = static_cast<uint64_t>(size);
        return true;
    }
    *error = path + ": not a ZIP archive (no end-of-central-directory record at its end)";
    return false;
}

// Opens the package a second time and copies exactly the length CheckPackage measured. A file that
// has shrunk since then is an error, and bytes added to it are left out, so the positions already
// written into the table stay true.
bool CopyInto(OutputFile& out, const std::string& path, uint64_t length, std::string* error) {
    platform::File in;
    if (!in.Open(path, platform::kRead)) {
        *error = OsError(path, "cannot open", in.LastErrorCode());
        return false;
    }
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t left = length;
    while (left > 0) {
        // The last piece is cut to what is left: 2500000 bytes go as 1048576, 1048576 and 402848.
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        if (in.Read(buffer.data(), want) != static_cast<int64_t>(want)) {
            *error = path + ": changed or became unreadable while it was copied";
            return false;
        }
        if (!out.Write(buffer.data(), want, error)) return false;
        left -= want;
    }
    return true;
}

// Returns 1 so that a caller can print the message and leave in a single statement.
int Fail(const std::string& error) {
    std::fprintf(stderr, "kelvra-pack build: %s\n", error.c_str());
    return 1;
}

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"--stub", "-o"}, {})) return UsageError("build", args.error());
    if (!args.Has("--stub")) return UsageError("build", "no stub given (--stub STUB)");
    if (!args.Has("-o")) return UsageError("build", "no output given (-o OUT)");
    const std::vector<std::string>& packages = args.positional();
    // The loops below index the packages by slot up to kPackageCount without a further check, so
    // the count has to be exact.
    if (packages.size() != static_cast<size_t>(kelvra::kPackageCount)) {
        return UsageError("build", "needs exactly " + std::to_string(kelvra::kPackageCount) +
                                       " packages, got " + std::to_string(packages.size()));
    }
    const std::string stubPath = args.Value("--stub");
    const std::string output = args.Value("-o");

    // Every input is checked before anything is written.
    std::string error;
    std::vector<uint8_t> stub;
    size_t tablePosition = 0;
    if (!ReadWhole(stubPath, &stub, &error) || !FindTable(stubPath, stub, &tablePosition, &error))
        return Fail(error);
    kelvra::PackageSet set;
    // No padding is put in between: with a stub of 500000 bytes and a package 0 of 1000, package 1
    // starts at 501000.
    set.firstOffset = stub.size();
    for (int i = 0; i < kelvra::kPackageCount; ++i) {
        if (!CheckPackage(packages[i], &set.PackageSizeTable[i], &error)) return Fail(error);
    }
    uint64_t end = 0;
    // Besides catching an overflowing sum, this yields the size of the finished file, which the
    // last line of the report prints.
    if (!set.EndOffset(&end)) return Fail("the packages are too large together");

    std::vector<uint8_t> fields = kelvra::EncodePackageFields(set);
    // The fields overwrite bytes in place, so the image keeps its size and firstOffset, taken from
    // that size, stays right.
    std::copy(fields.begin(), fields.end(),
              stub.begin() + static_cast<std::ptrdiff_t>(tablePosition + sizeof kMagic));

    OutputFile out;
    if (!out.Open(output, &error) || !out.Write(stub.data(), stub.size(), &error))
        return Fail(error);
    for (int i = 0; i < kelvra::kPackageCount; ++i) {
        if (!CopyInto(out, packages[i], set.PackageSizeTable[i], &error)) return Fail(error);
    }
    // Comes before the permissions are set, because those are applied to the output path, which
    // has to be the new file by then.
    if (!out.Commit(&error)) return Fail(error);
    // The stub's permissions, and executable for everyone who may read it.
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::perms mode = fs::status(stubPath, ec).permissions() & fs::perms::mask;
    fs::perms exec = fs::perms::owner_exec;
    // Execute is granted only where the stub grants read: 0644 becomes 0755, 0640 becomes 0750 and
    // 0600 becomes 0700.
    if ((mode & fs::perms::group_read) != fs::perms::none) exec |= fs::perms::group_exec;
    if ((mode & fs::perms::others_read) != fs::perms::none) exec |= fs::perms::others_exec;
    fs::permissions(output, mode | exec, ec);
    if (ec) return Fail(output + ": cannot make it executable: " + ec.message());

    std::printf("stub     %s: %zu bytes, package table at %zu (0x%zX)\n", stubPath.c_str(),
                stub.size(), tablePosition, tablePosition);
    for (int i = 0; i < kelvra::kPackageCount; ++i) {
        std::printf("package %d  %d -> %-2d offset %10" PRIu64 " (0x%08" PRIX64
                    ")  length %10" PRIu64 " (0x%08" PRIX64 ")  %s\n",
                    i, i + 1, i + 2, set.GetPackageOffset(i), set.GetPackageOffset(i),
                    set.PackageSizeTable[i], set.PackageSizeTable[i], packages[i].c_str());
    }
    std::printf("wrote    %s: %" PRIu64 " bytes\n", output.c_str(), end);
    return 0;
}

// A namespace-scope object, so its constructor registers the command without any function here
// calling it. The values stand in the order name, summary, usage text, function.
const CommandRegistration kRegistration({"build", "make an updater from a stub and nine packages",
                                         kUsage, Run});

}  // namespace
}  // namespace pack
