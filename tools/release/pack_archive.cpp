#include "tools/release/pack_archive.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "dataarchive/index_format.h"
#include "tools/common/pack_interrupt.h"
#include "tools/common/pack_output.h"
#include "tools/common/pack_path.h"
#include "tools/common/pack_progress.h"
#include "tools/common/pack_time.h"

namespace pack {
namespace {

kelvra::ArchiveFolder& FolderAt(kelvra::ArchiveFolder& root, const std::vector<std::string>& parts,
                                size_t depth) {
    kelvra::ArchiveFolder* folder = &root;
    for (size_t i = 0; i < depth; ++i) {
        kelvra::ArchiveFolder* next = kelvra::FindSubfolder(*folder, parts[i]);
        if (next == nullptr) {
            auto made = std::make_unique<kelvra::ArchiveFolder>();
            made->name = parts[i];
            next = made.get();
            folder->subfolders.push_back(std::move(made));
        }
        folder = next;
    }
    return *folder;
}

uint32_t IndexTime(int64_t seconds) {
    if (seconds < 0) return 0;
    if (seconds > 0xFFFFFFFFll) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(seconds);
}

// Appends the file's bytes and one zero byte; the size must still be the one
// the folder scan saw, or the index would not describe the body.
bool CopyBody(const TreeFile& f, OutputFile& data, std::vector<char>& buffer, std::string* error) {
    platform::File in;
    if (!in.Open(f.diskPath, platform::kRead)) {
        *error = OsError(f.diskPath, "cannot open", in.LastErrorCode());
        return false;
    }
    uint64_t copied = 0;
    for (;;) {
        int64_t got = in.Read(buffer.data(), buffer.size());
        if (got < 0) {
            *error = OsError(f.diskPath, "cannot read", in.LastErrorCode());
            return false;
        }
        if (got == 0) break;
        copied += static_cast<uint64_t>(got);
        if (!data.Write(buffer.data(), static_cast<size_t>(got), error)) return false;
        Progress::Advance(static_cast<uint64_t>(got));
    }
    if (copied != f.size) {
        *error = f.diskPath + ": changed size while being packed";
        return false;
    }
    const char zero = 0;
    return data.Write(&zero, 1, error);
}

}  // namespace

bool EnsureFolder(const std::string& path, std::string* error) {
    CreationGate gate;
    std::error_code ec;
    const std::filesystem::path folder = FsPath(path);
    if (std::filesystem::is_directory(folder, ec)) return true;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) {
        *error = path + ": cannot create the output folder" + (ec ? ": " + ec.message() : "");
        return false;
    }
    return true;
}

bool WriteArchive(const std::vector<const TreeFile*>& files,
                  const std::vector<std::vector<std::string>>& folders, const ArchiveOutput& out,
                  ArchiveWritten* written, std::string* error) {
    if (files.size() > 0x7FFFFFFF) {
        *error = out.indexPath + ": too many files for one index";
        return false;
    }
    kelvra::ArchiveFolder root;
    for (const auto& parts : folders) FolderAt(root, parts, parts.size());

    OutputFile data;
    if (!data.Open(out.dataPath, error)) return false;
    std::vector<char> buffer(1 << 18);
    uint64_t offset = 0;
    *written = ArchiveWritten();
    uint64_t total = 0;
    for (const TreeFile* f : files) total += f->size;
    ProgressScope progress("writing " + Shown(out.dataPath), total);
    for (const TreeFile* f : files) {
        if (!CopyBody(*f, data, buffer, error)) return false;
        auto entry = std::make_unique<kelvra::ArchiveEntry>();
        entry->name = f->components.back();
        entry->offset = offset;
        entry->length = static_cast<uint32_t>(f->size);
        entry->fileTime = IndexTime(StoredTime(f->mtime));
        FolderAt(root, f->components, f->components.size() - 1).files.push_back(std::move(entry));
        offset += f->size + 1;
        written->bodyBytes += f->size;
    }
    written->files = files.size();
    written->dataSize = offset;

    kelvra::IndexHeader header;
    header.version = out.version;
    header.fileCount = static_cast<int32_t>(files.size());
    std::vector<uint8_t> image;
    bool encoded = out.gameIndex
                       ? kelvra::EncodeIndex(header, root, kelvra::FreeList(), 0, &image, error)
                       : kelvra::EncodeUpdateIndex(header, root, &image, error);
    if (!encoded) {
        *error = out.indexPath + ": " + *error;
        return false;
    }
    written->indexSize = image.size();
    OutputFile index;
    if (!index.Open(out.indexPath, error) || !index.Write(image.data(), image.size(), error)) {
        return false;
    }
    // The data file first: an index never points into a data file that is not there.
    return data.Commit(error) && index.Commit(error);
}

}  // namespace pack
