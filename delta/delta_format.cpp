#include "delta/delta_format.h"

#include <cstring>

#include "base/bytes.h"

namespace delta {

namespace {

void PutIdentity(base::ByteWriter* w, const FileIdentity& id) {
    w->U64(id.size);
    w->Bytes(id.sha256.data(), id.sha256.size());
}

FileIdentity TakeIdentity(base::ByteReader* r) {
    FileIdentity id;
    id.size = r->U64();
    r->Bytes(id.sha256.data(), id.sha256.size());
    return id;
}

}  // namespace

bool IsDeltaName(const std::string& name) {
    const size_t n = sizeof kDeltaSuffix - 1;
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[name.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kDeltaSuffix[i]) return false;
    }
    return true;
}

std::string DeltaTargetName(const std::string& name) {
    return IsDeltaName(name) ? name.substr(0, name.size() - (sizeof kDeltaSuffix - 1)) : name;
}

void EncodeHeader(const DeltaHeader& header, std::vector<uint8_t>* out) {
    base::ByteWriter w;
    w.Bytes(kMagic, sizeof kMagic);
    w.U32(kFormatVersion);
    PutIdentity(&w, header.source);
    PutIdentity(&w, header.target);
    w.U64(header.framesSize);
    out->insert(out->end(), w.data().begin(), w.data().end());
}

bool DecodeHeader(const uint8_t* data, size_t size, DeltaHeader* header, std::string* error) {
    base::ByteReader r(data, size);
    uint8_t magic[sizeof kMagic];
    r.Bytes(magic, sizeof magic);
    if (!r.ok() || std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
        *error = r.ok() ? "not a delta (no KVDELTA mark)" : "delta header cut short";
        return false;
    }
    const uint32_t version = r.U32();
    if (r.ok() && version != kFormatVersion) {
        *error = "delta format version " + std::to_string(version) + " is not known (this reads " +
                 std::to_string(kFormatVersion) + ")";
        return false;
    }
    DeltaHeader h;
    h.source = TakeIdentity(&r);
    h.target = TakeIdentity(&r);
    h.framesSize = r.U64();
    if (!r.ok()) {
        *error = "delta header cut short";
        return false;
    }
    // Every frame makes at least one byte and carries a record: a target needs
    // frames, an empty one none.
    if ((h.target.size == 0) != (h.framesSize == 0) ||
        (h.target.size > 0 && h.framesSize < kFrameRecordSize)) {
        *error = "delta header: frame size " + std::to_string(h.framesSize) +
                 " does not fit a target of " + std::to_string(h.target.size) + " bytes";
        return false;
    }
    *header = h;
    return true;
}

void EncodeFrameRecord(const FrameRecord& record, std::vector<uint8_t>* out) {
    base::ByteWriter w;
    w.U64(record.sourceOffset);
    w.U64(record.sourceLength);
    w.U32(record.targetLength);
    w.U32(record.compressedLength);
    out->insert(out->end(), w.data().begin(), w.data().end());
}

bool DecodeFrameRecord(const uint8_t* data, const DeltaHeader& header, uint64_t targetDone,
                       uint64_t framesLeft, FrameRecord* record, std::string* error) {
    base::ByteReader r(data, kFrameRecordSize);
    FrameRecord f;
    f.sourceOffset = r.U64();
    f.sourceLength = r.U64();
    f.targetLength = r.U32();
    f.compressedLength = r.U32();
    const std::string where = "delta frame at target byte " + std::to_string(targetDone) + ": ";
    if (f.sourceOffset > header.source.size ||
        f.sourceLength > header.source.size - f.sourceOffset || f.sourceLength > kMaxFrameSource) {
        *error = where + "source range " + std::to_string(f.sourceOffset) + "+" +
                 std::to_string(f.sourceLength) + " is not inside the source";
        return false;
    }
    if (f.targetLength == 0 || f.targetLength > kMaxFrameTarget ||
        f.targetLength > header.target.size - targetDone) {
        *error = where + "makes " + std::to_string(f.targetLength) + " bytes, which does not fit";
        return false;
    }
    if (f.compressedLength == 0 || f.compressedLength > framesLeft) {
        *error = where + "its " + std::to_string(f.compressedLength) +
                 " compressed bytes pass the end of the delta";
        return false;
    }
    *record = f;
    return true;
}

}  // namespace delta
