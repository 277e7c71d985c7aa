// The game's data archive as a model in memory: its folder tree, its
// free-space list and the header's version, count and reserved bytes, with the
// edits an operation makes to them. It reads and writes no file: the
// operations on the installation (CDataArchive's merge and final step) load it
// from data.kvh, change it and encode it back, and tests drive it directly.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataarchive/index_format.h"
#include "dataarchive/tree_editor.h"

namespace kelvra {

class ArchiveModel {
  public:
    ArchiveModel();
    ~ArchiveModel();
    ArchiveModel(const ArchiveModel&) = delete;
    ArchiveModel& operator=(const ArchiveModel&) = delete;

    // Takes over a decoded game index: tree, free list, header and lost space.
    void Load(IndexImage&& image);
    // Back to an empty, unloaded model.
    void Clear();
    bool Loaded() const { return m_loaded; }

    // Sorts records (in the order of an index file) into the free-space list.
    void ReadFreeList(FreeList records);
    // The file entry at path leaves the tree; its range joins the free-space
    // list unless its length is 0; the file count drops by 1. Returns whether
    // an entry was removed (the path may name nothing).
    bool RemoveEntry(const std::string& path);
    bool RemoveEntry(TreeEditor& tree, const std::string& path);
    // The file entry at path leaves the tree (its range is the caller's); the
    // file count drops by 1.
    std::unique_ptr<ArchiveEntry> TakeEntry(TreeEditor& tree, const std::string& path);
    // Appends entry to the folder that path's folder part names.
    void InsertEntry(const std::string& path, std::unique_ptr<ArchiveEntry> entry);
    bool AllocateFreeSpace(uint32_t length, uint64_t* offset);
    // Cuts a long free-space list back (see TrimFreeList); the number dropped.
    size_t TrimFreeList();

    // The index as data.kvh holds it, into *bytes (whose memory is reused).
    bool Encode(std::vector<uint8_t>* bytes, std::string* error) const;

    ArchiveFolder& Root() { return *m_root; }
    const ArchiveFolder& Root() const { return *m_root; }
    FreeList& FreeRanges() { return m_freeList; }
    int32_t FileCount() const { return m_fileCount; }
    void SetFileCount(int32_t count) { m_fileCount = count; }
    uint32_t Version() const { return m_version; }
    void SetVersion(uint32_t version) { m_version = version; }
    uint32_t LostSpace() const { return m_lostSpace; }
    // A merge's index carries the update's reserved bytes.
    void SetReserved(const std::array<uint8_t, kReservedSize>& reserved) { m_reserved = reserved; }

  private:
    std::unique_ptr<ArchiveFolder> m_root;
    FreeList m_freeList;
    std::array<uint8_t, kReservedSize> m_reserved{};
    int32_t m_fileCount = 0;  // kept by arithmetic, not a count of the tree
    uint32_t m_version = 0;
    uint32_t m_lostSpace = 0;
    bool m_loaded = false;
};

// Removes a whole tree (subfolders first, then entries); folder is reset.
void FreeFolder(std::unique_ptr<ArchiveFolder>& folder);

}  // namespace kelvra
