#include "tools/release/pack_updater.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "platform/file.h"
#include "tools/common/pack_output.h"

namespace pack {
namespace {

constexpr uint8_t kMagic[] = {KELVRA_PACKAGE_TABLE_MAGIC};
static_assert(sizeof kMagic == kelvra::kPackageTableMagicSize);

// The certificate table entry of the PE optional header's data directories.
void ReadCertificateTable(const uint8_t* data, size_t size, size_t pe, ProgramHead* head) {
    base::ByteReader h(data + pe, size - pe);
    h.Skip(4 + 20);  // the signature and the COFF file header
    uint16_t magic = h.U16();
    // Data directories begin at 96 (PE32) or 112 (PE32+) into the optional
    // header; the security entry is the fifth.
    size_t directories = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
    if (directories == 0) return;
    h.Skip(directories - 2 - 4);  // to NumberOfRvaAndSizes
    uint32_t count = h.U32();
    if (!h.ok() || count < 5) return;
    h.Skip(4 * 8);
    uint32_t offset = h.U32();
    uint32_t length = h.U32();
    if (!h.ok() || length == 0) return;
    head->hasCertificateTable = true;
    head->certificateOffset = offset;
    head->certificateSize = length;
}

}  // namespace

const char* ProgramKindName(ProgramKind kind) {
    switch (kind) {
        case ProgramKind::kPe:
            return "PE";
        case ProgramKind::kElf:
            return "ELF";
        default:
            return "neither PE nor ELF";
    }
}

ProgramKind KindForName(const std::string& path) {
    std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : path;
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".exe" ? ProgramKind::kPe : ProgramKind::kElf;
}

ProgramHead ReadProgramHead(const uint8_t* data, size_t size) {
    ProgramHead head;
    if (size >= 4 && std::memcmp(data,
                                 "\x7F"
                                 "ELF",
                                 4) == 0) {
        head.kind = ProgramKind::kElf;
        return head;
    }
    if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return head;
    base::ByteReader r(data + 0x3C, size - 0x3C);
    uint32_t pe = r.U32();
    if (!r.ok() || pe > size - 4 || std::memcmp(data + pe, "PE\0\0", 4) != 0) return head;
    head.kind = ProgramKind::kPe;
    ReadCertificateTable(data, size, pe, &head);
    return head;
}

bool ReadUpdaterLayout(const std::string& path, UpdaterLayout* layout, std::string* error) {
    platform::File file;
    if (!file.Open(path, platform::kRead)) {
        *error = OsError(path, "cannot open", file.LastErrorCode());
        return false;
    }
    *layout = UpdaterLayout();
    layout->fileSize = static_cast<uint64_t>(file.Length());
    // Search in chunks that overlap by the magic's length less one, so a magic
    // across a chunk border is found; the first one is the image's own.
    const size_t chunk = 1 << 20;
    const size_t overlap = sizeof kMagic - 1;
    std::vector<uint8_t> buffer(chunk + overlap);
    size_t kept = 0;
    uint64_t base = 0;  // file offset of buffer[0]
    bool found = false;
    for (;;) {
        int64_t got = file.Read(buffer.data() + kept, chunk);
        if (got < 0) {
            *error = OsError(path, "cannot read", file.LastErrorCode());
            return false;
        }
        size_t have = kept + static_cast<size_t>(got);
        auto it = std::search(buffer.begin(), buffer.begin() + have, std::begin(kMagic),
                              std::end(kMagic));
        if (it != buffer.begin() + have) {
            layout->tablePosition = base + static_cast<uint64_t>(it - buffer.begin());
            found = true;
            break;
        }
        if (got == 0) break;
        kept = std::min(have, overlap);
        std::memmove(buffer.data(), buffer.data() + have - kept, kept);
        base += have - kept;
    }
    if (!found) {
        *error = path + ": no package table found: not an updater image";
        return false;
    }
    uint8_t fields[kelvra::kPackageTableFieldsSize];
    if (file.Seek(static_cast<int64_t>(layout->tablePosition + sizeof kMagic),
                  platform::SeekOrigin::kBegin) < 0 ||
        file.Read(fields, sizeof fields) != static_cast<int64_t>(sizeof fields) ||
        !kelvra::DecodePackageFields(fields, sizeof fields, &layout->packages)) {
        *error = path + ": the package table at " + std::to_string(layout->tablePosition) +
                 " is cut off";
        return false;
    }
    std::vector<uint8_t> head(4096);
    int64_t got = -1;
    if (file.Seek(0, platform::SeekOrigin::kBegin) >= 0) got = file.Read(head.data(), head.size());
    if (got > 0) layout->head = ReadProgramHead(head.data(), static_cast<size_t>(got));
    return true;
}

}  // namespace pack
