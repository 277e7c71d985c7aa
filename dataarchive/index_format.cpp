/*
 * Turns the bytes of an index into a tree of folders and entries with a free-space list, and back.
 * Decoding is one forward pass: header, root folder with everything below it, free list,
 * lost-space total, each part starting where the one before ended, so the order of the calls is
 * the format. Encoding first adds up the exact size, then writes the same parts in the same order
 * into one buffer. Both sides return false at the first problem and hold its text until the public
 * functions copy it to the caller. An update index uses just the header and the tree.
 */
#include "dataarchive/index_format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"

namespace kelvra {
namespace {

// The smallest records the format allows (a name of one zero byte), so that a
// count can be checked against the bytes left before the loop starts.
constexpr size_t kMinFileRecord = 4 + 1 + 8 + 4 + 4;
constexpr size_t kMinFolderRecord = 4 + 1 + 4 + 4;
// Upper limit of a stored name length, which counts the closing zero byte as well as the name.
constexpr uint32_t kNameField = kMaxNameLength + 1;

// Holds the read position and the first error for one decode. A step that fails leaves the
// position somewhere inside the damaged part, so no further step may follow it; the callers chain
// the steps with && for that reason.
class IndexDecoder {
  public:
    explicit IndexDecoder(std::span<const uint8_t> bytes)
        : m_reader(bytes.data(), bytes.size()), m_size(bytes.size()) {}

    // The size is checked once up front, which is why the reads below need no check of their own.
    // The magic is stored as found and not compared, so success here says nothing about it, and
    // fileCount is not held against the entries of the tree.
    bool Header(IndexHeader* header) {
        if (m_size < kIndexHeaderSize) {
            return Fail("the index is %zu bytes long, shorter than its %zu-byte header", m_size,
                        kIndexHeaderSize);
        }
        m_reader.Bytes(header->magic.data(), header->magic.size());
        header->version = m_reader.U32();
        header->fileCount = m_reader.I32();
        m_reader.Bytes(header->reserved.data(), header->reserved.size());
        return true;
    }

    // Reads a folder depth first: name, file records, then whole subfolders. The root has depth 0,
    // so folders down to depth kMaxFolderDepth are accepted; the limit keeps a damaged index from
    // exhausting the stack through recursion.
    bool ReadFolder(ArchiveFolder* folder, int depth) {
        if (depth > kMaxFolderDepth) return Fail("folders nested deeper than %d", kMaxFolderDepth);
        if (!Name(&folder->name)) return false;
        int32_t files = 0;
        if (!Count(&files, kMinFileRecord, "file count")) return false;
        // Counts are checked against the bytes left, so these stay bounded.
        if (files > 0) folder->files.reserve(static_cast<size_t>(files));
        for (int32_t i = 0; i < files; ++i) {
            auto entry = std::make_unique<ArchiveEntry>();
            if (!Entry(entry.get())) return false;
            folder->files.push_back(std::move(entry));
        }
        int32_t subfolders = 0;
        if (!Count(&subfolders, kMinFolderRecord, "subfolder count")) return false;
        if (subfolders > 0) folder->subfolders.reserve(static_cast<size_t>(subfolders));
        for (int32_t i = 0; i < subfolders; ++i) {
            // The folder joins its parent before it is read, so a failure leaves a half-filled
            // folder in the tree.
            folder->subfolders.push_back(std::make_unique<ArchiveFolder>());
            if (!ReadFolder(folder->subfolders.back().get(), depth + 1)) return false;
        }
        return true;
    }

    bool ReadFreeList(FreeList* list) {
        size_t at = m_reader.position();
        uint32_t count = m_reader.U32();
        if (!m_reader.ok()) return FailAt(at, "the index ends inside the free-space count");
        // Checked before the reserve, so a damaged count cannot ask for huge memory. With 100
        // bytes left, 100 / 21 allows 4 records, and a count of 5 is refused.
        if (count > m_reader.remaining() / kMinFileRecord) {
            return FailAt(at, "free-space count %u runs past the end of the index", count);
        }
        list->reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            auto record = std::make_unique<ArchiveEntry>();
            if (!Entry(record.get())) return false;
            list->push_back(std::move(record));
        }
        return true;
    }

    // The total is optional: with nothing left the index is complete and hasLostSpace stays false.
    // One to three bytes are an error. From four on the total is read and the rest merely counted,
    // so 10 bytes left give trailingBytes 6.
    bool LostSpace(IndexImage* image) {
        size_t left = m_reader.remaining();
        image->lostSpace = 0;
        image->hasLostSpace = false;
        image->trailingBytes = 0;
        if (left == 0) return true;
        if (left < 4) return Fail("the index ends inside the lost-space total");
        image->lostSpace = m_reader.U32();
        image->hasLostSpace = true;
        image->trailingBytes = left - 4;
        return true;
    }

    const std::string& error() const { return m_error; }

  private:
    // The reader moves past the full stored length even when the name ends earlier: length 6 with
    // the bytes a, b, 0, c, d, 0 gives "ab", and the next field starts after all six.
    bool Name(std::string* name) {
        size_t at = m_reader.position();
        uint32_t length = m_reader.U32();
        if (!m_reader.ok()) return FailAt(at, "the index ends inside a name length");
        if (length == 0 || length > kNameField) {
            return FailAt(at, "name length %u (must be 1 to %u)", length, kNameField);
        }
        const uint8_t* bytes = m_reader.Span(length);
        if (bytes == nullptr) return FailAt(at, "the index ends inside a name");
        // The name is what precedes its zero byte, as the game reads it.
        const void* zero = std::memchr(bytes, 0, length);
        size_t used =
            zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : length;
        // Reached only when the length is kNameField and no zero byte was found. A shorter field
        // without a zero byte is accepted whole.
        if (used > kMaxNameLength)
            return FailAt(at, "name of %u bytes without its zero byte", length);
        name->assign(reinterpret_cast<const char*>(bytes), used);
        return true;
    }

    bool Entry(ArchiveEntry* entry) {
        if (!Name(&entry->name)) return false;
        size_t at = m_reader.position();
        entry->offset = m_reader.U64();
        entry->length = m_reader.U32();
        // One check after the three reads covers them all; the error gives the position where the
        // numbers begin, after the name.
        entry->fileTime = m_reader.U32();
        if (!m_reader.ok()) return FailAt(at, "the index ends inside a file record");
        return true;
    }

    // Reads a signed count and refuses one that the bytes left cannot hold, even at minRecord
    // bytes each. Dividing the bytes left, rather than multiplying the count, keeps the test free
    // of overflow. A negative count passes and is handed on as it is, so callers must test for
    // more than zero before using it as a size.
    bool Count(int32_t* count, size_t minRecord, const char* what) {
        size_t at = m_reader.position();
        *count = m_reader.I32();
        if (!m_reader.ok()) return FailAt(at, "the index ends inside a %s", what);
        // Zero or less means no record follows.
        if (*count > 0 && static_cast<size_t>(*count) > m_reader.remaining() / minRecord) {
            return FailAt(at, "%s %d runs past the end of the index", what, *count);
        }
        return true;
    }

    // In the format attribute the implicit this is argument 1, hence 2 and 3 here and 3 and 4 in
    // FailAt.
    bool Fail(const char* format, ...) __attribute__((format(gnu_printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        Record(m_reader.position(), format, args);
        va_end(args);
        return false;
    }
    // For errors found after a read: the caller saves the position beforehand, so the message
    // points at the start of the bad field and not behind it.
    bool FailAt(size_t at, const char* format, ...) __attribute__((format(gnu_printf, 3, 4))) {
        va_list args;
        va_start(args, format);
        Record(at, format, args);
        va_end(args);
        return false;
    }
    void Record(size_t at, const char* format, va_list args) {
        // The first error wins, as it is the one nearest the cause.
        if (!m_error.empty()) return;
        char text[200];
        std::vsnprintf(text, sizeof text, format, args);
        char where[48];
        std::snprintf(where, sizeof where, " (at byte %zu)", at);
        m_error = std::string("malformed index: ") + text + where;
    }

    base::ByteReader m_reader;
    size_t m_size;
    std::string m_error;
};

// Runs before each decode so that a reused image keeps nothing of its former index, also in the
// fields that an update index does not fill.
void Reset(IndexImage* image) {
    image->header = IndexHeader{};
    image->root = ArchiveFolder{};
    image->freeList.clear();
    image->lostSpace = 0;
    image->hasLostSpace = false;
    image->trailingBytes = 0;
}

bool Report(const IndexDecoder& decoder, std::string* error) {
    if (error) *error = decoder.error();
    return false;
}

// The bytes an index of this tree and list takes, so that the encoder's buffer
// is allocated once: an index is written after every merge.
size_t RecordSize(const std::string& name) {
    // Length field, name and zero byte: "ab" takes 4 + 2 + 1 = 7 bytes.
    return 4 + name.size() + 1;
}

// The two fours are the file and subfolder counts, the 16 an entry's offset, length and time. An
// unnamed folder with one file "a.txt" takes 5 + 8 + 10 + 16 = 39 bytes. A change to what the
// encoder writes must be made here too.
size_t FolderSize(const ArchiveFolder& folder) {
    size_t size = RecordSize(folder.name) + 4 + 4;
    for (const auto& entry : folder.files) size += RecordSize(entry->name) + 16;
    for (const auto& sub : folder.subfolders) size += FolderSize(*sub);
    return size;
}

size_t FreeListSize(const FreeList& list) {
    size_t size = 4;
    for (const auto& record : list) size += RecordSize(record->name) + 16;
    return size;
}

class IndexEncoder {
  public:
    // Writes into storage's memory when it has room (its bytes are dropped).
    IndexEncoder(size_t expectedSize, std::vector<uint8_t>&& storage) {
        m_writer.data() = std::move(storage);
        m_writer.Clear();
        m_writer.Reserve(expectedSize);
    }

    bool Header(const IndexHeader& header) {
        // The magic is written as a constant; header.magic is not consulted.
        m_writer.Bytes("KVH", 3);
        m_writer.U32(header.version);
        m_writer.I32(header.fileCount);
        m_writer.Bytes(header.reserved.data(), header.reserved.size());
        return true;
    }

    // Mirrors ReadFolder. The counts come from the vectors themselves, so they match the records
    // that follow.
    bool WriteFolder(const ArchiveFolder& folder) {
        if (!Name(folder.name)) return false;
        m_writer.I32(static_cast<int32_t>(folder.files.size()));
        for (const auto& entry : folder.files) {
            if (!Entry(*entry)) return false;
        }
        m_writer.I32(static_cast<int32_t>(folder.subfolders.size()));
        for (const auto& sub : folder.subfolders) {
            if (!WriteFolder(*sub)) return false;
        }
        return true;
    }

    bool WriteFreeList(const FreeList& list) {
        m_writer.U32(static_cast<uint32_t>(list.size()));
        for (const auto& record : list) {
            if (!Entry(*record)) return false;
        }
        return true;
    }

    void U32(uint32_t value) { m_writer.U32(value); }
    std::vector<uint8_t>& data() { return m_writer.data(); }
    const std::string& error() const { return m_error; }

  private:
    bool Name(const std::string& name) {
        // Tested before anything of the name is written. A zero byte inside would make the decoder
        // cut the name short, and a longer one would be refused on reading.
        if (!IsStorableName(name)) {
            m_error = "name cannot be stored in an index (more than 255 bytes or a zero byte): \"" +
                      ShownArchivePath(name, 64) + "\"";
            return false;
        }
        m_writer.U32(static_cast<uint32_t>(name.size() + 1));
        m_writer.Bytes(name.data(), name.size());
        m_writer.U8(0);
        return true;
    }

    bool Entry(const ArchiveEntry& entry) {
        if (!Name(entry.name)) return false;
        m_writer.U64(entry.offset);
        m_writer.U32(entry.length);
        m_writer.U32(entry.fileTime);
        return true;
    }

    base::ByteWriter m_writer;
    std::string m_error;
};

// The encoder took over the memory of *out when it was built. After a failure it is not handed
// back, so the caller must not count on the former contents of *out.
bool Finish(IndexEncoder& encoder, bool ok, std::vector<uint8_t>* out, std::string* error) {
    if (!ok) {
        if (error) *error = encoder.error();
        return false;
    }
    *out = std::move(encoder.data());
    return true;
}

}  // namespace

// Names that come from the decoder pass this test, since they are cut at their first zero byte and
// limited in length. An empty name passes too.
bool IsStorableName(std::string_view name) {
    return name.size() <= kMaxNameLength && name.find('\0') == std::string_view::npos;
}

// On false *out may hold the part decoded before the error and must not be used as an index.
bool DecodeIndex(std::span<const uint8_t> bytes, IndexImage* out, std::string* error) {
    Reset(out);
    IndexDecoder decoder(bytes);
    if (!decoder.Header(&out->header) || !decoder.ReadFolder(&out->root, 0) ||
        !decoder.ReadFreeList(&out->freeList) || !decoder.LostSpace(out)) {
        return Report(decoder, error);
    }
    return true;
}

// Stops after the tree. Whatever follows is neither checked nor reported: the free list stays
// empty and trailingBytes 0.
bool DecodeUpdateIndex(std::span<const uint8_t> bytes, IndexImage* out, std::string* error) {
    Reset(out);
    IndexDecoder decoder(bytes);
    if (!decoder.Header(&out->header) || !decoder.ReadFolder(&out->root, 0)) {
        return Report(decoder, error);
    }
    return true;
}

bool EncodeIndex(const IndexHeader& header, const ArchiveFolder& root, const FreeList& freeList,
                 uint32_t lostSpace, std::vector<uint8_t>* out, std::string* error) {
    IndexEncoder encoder(kIndexHeaderSize + FolderSize(root) + FreeListSize(freeList) + 4,
                         std::move(*out));
    bool ok =
        encoder.Header(header) && encoder.WriteFolder(root) && encoder.WriteFreeList(freeList);
    // The total is written even when it is 0, so an index made here decodes with hasLostSpace
    // true.
    if (ok) encoder.U32(lostSpace);
    return Finish(encoder, ok, out, error);
}

// hasLostSpace and trailingBytes have no influence: an index read without a total gains one, and
// trailing bytes are not carried over.
bool EncodeIndex(const IndexImage& image, std::vector<uint8_t>* out, std::string* error) {
    return EncodeIndex(image.header, image.root, image.freeList, image.lostSpace, out, error);
}

bool EncodeUpdateIndex(const IndexHeader& header, const ArchiveFolder& root,
                       std::vector<uint8_t>* out, std::string* error) {
    // The 4 is the free-space count alone. DecodeIndex accepts the result as well, as an index
    // without a lost-space total.
    IndexEncoder encoder(kIndexHeaderSize + FolderSize(root) + 4, std::move(*out));
    bool ok = encoder.Header(header) && encoder.WriteFolder(root);
    if (ok) encoder.U32(0);  // an empty free list, no total
    return Finish(encoder, ok, out, error);
}

}  // namespace kelvra
