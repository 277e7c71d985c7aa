#include "dataarchive/archive_model.h"

#include <algorithm>

#include "dataarchive/free_space.h"

namespace kelvra {

void FreeFolder(std::unique_ptr<ArchiveFolder>& folder) {
    if (!folder) return;
    for (auto& sub : folder->subfolders) FreeFolder(sub);
    folder->subfolders.clear();
    folder->files.clear();
    folder.reset();
}

ArchiveModel::ArchiveModel() : m_root(std::make_unique<ArchiveFolder>()) {}

ArchiveModel::~ArchiveModel() {
    FreeFolder(m_root);
}

void ArchiveModel::Load(IndexImage&& image) {
    Clear();
    m_version = image.header.version;
    m_fileCount = image.header.fileCount;
    m_reserved = image.header.reserved;
    m_root = std::make_unique<ArchiveFolder>(std::move(image.root));
    ReadFreeList(std::move(image.freeList));
    m_lostSpace = image.lostSpace;
    m_loaded = true;
}

void ArchiveModel::Clear() {
    FreeFolder(m_root);
    m_root = std::make_unique<ArchiveFolder>();
    m_freeList.clear();
    m_reserved = {};
    m_fileCount = 0;
    m_version = 0;
    m_lostSpace = 0;
    m_loaded = false;
}

void ArchiveModel::ReadFreeList(FreeList records) {
    if (!m_freeList.empty()) {
        for (auto& record : records) InsertByLength(m_freeList, std::move(record));
        return;
    }
    // Inserting each record before the first one at least as long leaves the
    // list in ascending order of length, equal lengths in the reverse of their
    // order in the file. A stable sort of the reversed records gives exactly
    // that order in n log n steps instead of n squared: a game's index holds
    // tens of thousands of free ranges.
    std::reverse(records.begin(), records.end());
    std::stable_sort(records.begin(), records.end(),
                     [](const std::unique_ptr<ArchiveEntry>& a,
                        const std::unique_ptr<ArchiveEntry>& b) { return a->length < b->length; });
    m_freeList = std::move(records);
}

std::unique_ptr<ArchiveEntry> ArchiveModel::TakeEntry(TreeEditor& tree, const std::string& path) {
    std::unique_ptr<ArchiveEntry> entry = tree.Take(path);
    if (entry) m_fileCount = static_cast<int32_t>(static_cast<uint32_t>(m_fileCount) - 1u);
    return entry;
}

bool ArchiveModel::RemoveEntry(TreeEditor& tree, const std::string& path) {
    std::unique_ptr<ArchiveEntry> entry = TakeEntry(tree, path);
    if (!entry) return false;
    // The one byte of an empty body is not listed as free; it becomes lost space.
    if (entry->length != 0) m_freeList.push_back(std::move(entry));
    return true;
}

bool ArchiveModel::RemoveEntry(const std::string& path) {
    TreeEditor tree(*m_root);
    return RemoveEntry(tree, path);
}

void ArchiveModel::InsertEntry(const std::string& path, std::unique_ptr<ArchiveEntry> entry) {
    TreeEditor(*m_root).Insert(path, std::move(entry));
}

bool ArchiveModel::AllocateFreeSpace(uint32_t length, uint64_t* offset) {
    return AllocateFrom(m_freeList, length, offset);
}

size_t ArchiveModel::TrimFreeList() {
    return kelvra::TrimFreeList(m_freeList, &m_lostSpace);
}

bool ArchiveModel::Encode(std::vector<uint8_t>* bytes, std::string* error) const {
    IndexHeader header;
    header.version = m_version;
    header.fileCount = m_fileCount;
    header.reserved = m_reserved;
    return EncodeIndex(header, *m_root, m_freeList, m_lostSpace, bytes, error);
}

}  // namespace kelvra
