// Many removals and insertions on one archive tree, each costing in
// proportion to its path rather than to the size of the folders it passes: a
// merge that replaces half of a folder of 100,000 entries, or a deletion list
// of as many lines, would otherwise scan the folder's list once per entry.
//
// Take and Insert find exactly what UnlinkEntry and InsertEntryAt find (the
// first folder and file in list order whose name matches, ignoring ASCII
// case) and leave the same lists: a taken entry's slot is emptied at once and
// the lists are closed up, order kept, in one pass per folder when the editor
// goes. Until then the tree holds empty slots, and nothing but the editor may
// read or change it.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "dataarchive/archive_tree.h"
#include "dataarchive/name_table.h"

namespace kelvra {

class TreeEditor {
  public:
    explicit TreeEditor(ArchiveFolder& root) : m_root(root) {}
    ~TreeEditor();
    TreeEditor(const TreeEditor&) = delete;
    TreeEditor& operator=(const TreeEditor&) = delete;

    // As UnlinkEntry.
    std::unique_ptr<ArchiveEntry> Take(std::string_view path);
    // As InsertEntryAt.
    ArchiveFolder& Insert(std::string_view path, std::unique_ptr<ArchiveEntry> entry);

  private:
    // A folder's lists are scanned from the front until the scans have cost
    // kScansBeforeTable times the list's length; then a table is built. So a
    // folder that a step touches a few times costs no table's memory (a game of
    // a million entries in a thousand folders), and one it touches often costs
    // a bounded multiple of its length, not a scan per look-up.
    static constexpr size_t kScansBeforeTable = 8;
    struct Tables {
        std::optional<NameTable> files;
        std::optional<NameTable> subfolders;
        size_t filesScanned = 0;  // list elements looked at without a table
        size_t subfoldersScanned = 0;
        bool emptied = false;  // a file slot was emptied
    };
    Tables& TablesOf(ArchiveFolder& folder) { return m_tables[&folder]; }
    // Position of the first file / subfolder of folder whose name matches, or NameTable::kNone.
    uint32_t FindFile(ArchiveFolder& folder, Tables& tables, std::string_view name);
    uint32_t FindSubfolder(ArchiveFolder& folder, Tables& tables, std::string_view name);
    ArchiveFolder* Subfolder(ArchiveFolder& folder, std::string_view name);

    ArchiveFolder& m_root;
    std::unordered_map<const ArchiveFolder*, Tables> m_tables;
};

}  // namespace kelvra
