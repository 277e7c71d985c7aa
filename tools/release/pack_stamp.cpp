#include "tools/release/pack_stamp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/bytes.h"
#include "platform/file.h"
#include "tools/common/pack_output.h"
#include "tools/common/pack_path.h"
#include "tools/common/pack_progress.h"
#include "tools/release/pack_packageset.h"
#include "tools/release/pack_updater.h"

namespace pack {
namespace {

constexpr uint8_t kMagic[] = {KELVRA_PACKAGE_TABLE_MAGIC};
static_assert(sizeof kMagic == kelvra::kPackageTableMagicSize);
constexpr size_t kEndRecordSize = 22;

bool ReadWhole(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
    platform::File file;
    if (!file.Open(path, platform::kRead)) {
        *error = OsError(path, "cannot open", file.LastErrorCode());
        return false;
    }
    int64_t length = file.Length();
    if (length < 0) {
        *error = OsError(path, "cannot tell its size", file.LastErrorCode());
        return false;
    }
    data->resize(static_cast<size_t>(length));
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
    for (auto it = stub.begin();; ++it) {
        it = std::search(it, stub.end(), std::begin(kMagic), std::end(kMagic));
        if (it == stub.end()) break;
        found.push_back(static_cast<size_t>(it - stub.begin()));
    }
    if (found.empty()) {
        *error = path + ": no package table: not an updater program";
        return false;
    }
    if (found.size() > 1) {
        *error = path + ": the package table's mark occurs " + std::to_string(found.size()) +
                 " times: cannot tell which to fill";
        return false;
    }
    if (found[0] + kelvra::kPackageTableSize > stub.size()) {
        *error = path + ": the package table is cut off";
        return false;
    }
    kelvra::PackageSet existing;
    kelvra::DecodePackageFields(stub.data() + found[0] + sizeof kMagic,
                                kelvra::kPackageTableFieldsSize, &existing);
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
    for (size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
        base::ByteReader r(tail.data() + at, tail.size() - at);
        if (r.U32() != 0x06054B50) continue;
        uint16_t disk = r.U16(), cdDisk = r.U16(), here = r.U16(), total = r.U16();
        uint32_t cdSize = r.U32(), cdOffset = r.U32();
        uint16_t commentLength = r.U16();
        if (!r.ok() || commentLength != r.remaining()) continue;
        const uint64_t endRecord = static_cast<uint64_t>(size - tailSize) + at;
        if (disk != 0 || cdDisk != 0 || here != total) {
            *error = path + ": a multi-volume ZIP archive cannot be a package";
            return false;
        }
        if (static_cast<uint64_t>(cdOffset) + cdSize != endRecord) {
            *error = path +
                     ": the central directory does not end at the end record (data in front of the "
                     "archive, or a ZIP64 archive): not a standalone package";
            return false;
        }
        uint8_t head[4] = {};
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

bool CopyInto(OutputFile& out, const std::string& path, uint64_t length, std::string* error) {
    platform::File in;
    if (!in.Open(path, platform::kRead)) {
        *error = OsError(path, "cannot open", in.LastErrorCode());
        return false;
    }
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t left = length;
    while (left > 0) {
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

}  // namespace

// Bytes appended behind a signature break it, so only an unsigned stub will do.
std::vector<std::string> StubProblems(const std::string& path, const std::vector<uint8_t>& stub) {
    std::vector<std::string> problems;
    const ProgramHead head = ReadProgramHead(stub.data(), std::min<size_t>(stub.size(), 4096));
    const ProgramKind expected = KindForName(path);
    if (head.kind != expected) {
        problems.push_back("stub " + path + ": " + ProgramKindName(head.kind) + ", but " +
                           (expected == ProgramKind::kPe ? "a name ending in .exe asks for PE"
                                                         : "a name without .exe asks for ELF"));
    }
    if (head.hasCertificateTable) {
        problems.push_back("stub " + path +
                           ": already signed (Authenticode); appending packages breaks the "
                           "signature: give the program as linked and sign the updater");
    }
    return problems;
}

bool CheckStub(const std::string& stubPath, std::string* error) {
    std::vector<uint8_t> stub;
    size_t tablePosition = 0;
    if (!ReadWhole(stubPath, &stub, error) || !FindTable(stubPath, stub, &tablePosition, error))
        return false;
    std::vector<std::string> problems = StubProblems(stubPath, stub);
    if (problems.empty()) return true;
    *error = problems[0];
    for (size_t i = 1; i < problems.size(); ++i) *error += "\n  " + problems[i];
    return false;
}

bool StampUpdater(const std::string& stubPath, const std::vector<std::string>& packages,
                  const std::string& output, bool unchecked, StampResult* result,
                  std::string* error) {
    // Every input is checked before anything is written.
    std::vector<uint8_t> stub;
    size_t tablePosition = 0;
    if (!ReadWhole(stubPath, &stub, error) || !FindTable(stubPath, stub, &tablePosition, error))
        return false;
    kelvra::PackageSet set;
    set.firstOffset = stub.size();
    for (int i = 0; i < kelvra::kPackageCount; ++i) {
        if (!CheckPackage(packages[i], &set.PackageSizeTable[i], error)) return false;
    }
    uint64_t end = 0;
    if (!set.EndOffset(&end)) {
        *error = "the packages are too large together";
        return false;
    }
    std::vector<std::string> refusals = StubProblems(stubPath, stub);
    for (int i = 0; i < kelvra::kPackageCount; ++i) {
        for (const auto& why : PackageProblems(packages[i], 0, set.PackageSizeTable[i], i)) {
            refusals.push_back("package " + std::to_string(i) + " (" + packages[i] + "): " + why);
        }
    }
    if (!refusals.empty() && !unchecked) {
        *error = Counted(refusals.size(), "problem", "problems") + ", nothing written:";
        for (const auto& why : refusals) *error += "\n  " + why;
        return false;
    }
    for (const auto& why : refusals) {
        std::fprintf(stderr, "kelvra-pack: unchecked, would refuse: %s\n", why.c_str());
    }

    std::vector<uint8_t> fields = kelvra::EncodePackageFields(set);
    std::copy(fields.begin(), fields.end(),
              stub.begin() + static_cast<std::ptrdiff_t>(tablePosition + sizeof kMagic));

    OutputFile out;
    if (!out.Open(output, error) || !out.Write(stub.data(), stub.size(), error)) return false;
    for (int i = 0; i < kelvra::kPackageCount; ++i) {
        if (!CopyInto(out, packages[i], set.PackageSizeTable[i], error)) return false;
    }
    if (!out.Commit(error)) return false;
    // The stub's permissions, and executable for everyone who may read it.
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::perms mode = fs::status(FsPath(stubPath), ec).permissions() & fs::perms::mask;
    fs::perms exec = fs::perms::owner_exec;
    if ((mode & fs::perms::group_read) != fs::perms::none) exec |= fs::perms::group_exec;
    if ((mode & fs::perms::others_read) != fs::perms::none) exec |= fs::perms::others_exec;
    fs::permissions(FsPath(output), mode | exec, ec);
    if (ec) {
        *error = output + ": cannot make it executable: " + ec.message();
        return false;
    }
    result->set = set;
    result->tablePosition = tablePosition;
    result->size = end;
    result->refusals = refusals;
    return true;
}

}  // namespace pack
