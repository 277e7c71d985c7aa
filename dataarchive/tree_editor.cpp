/*
 * Walks a path folder by folder and takes out or appends the file named by its last piece, looking
 * names up by scan at first and by NameTable once a folder has been scanned enough. Per-folder
 * state sits in m_tables, keyed by folder address. Positions must not shift while tables exist, so
 * Take only empties a slot, Insert only appends, and the destructor closes the gaps.
 */
#include "dataarchive/tree_editor.h"

#include <algorithm>

namespace kelvra {
namespace {

// The scan that the tables stand in for: first element from the front whose
// name matches (an emptied slot is passed over), counting what it looked at.
template <class List>
uint32_t ScanFor(const List& list, std::string_view name, size_t* looked) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] && NamesEqual(list[i]->name, name)) {
            *looked += i + 1;
            return static_cast<uint32_t>(i);
        }
    }
    *looked += list.size();
    return NameTable::kNone;
}

template <class List>
NameTable BuildTable(const List& list) {
    NameTable table(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]) table.Add(list[i]->name, static_cast<uint32_t>(i));
    }
    return table;
}

template <class List>
uint32_t Find(const List& list, std::optional<NameTable>& table, size_t* scanned,
              size_t scansBeforeTable, std::string_view name) {
    // For a list of 100, the table is built at the first look-up after scans have looked at 800
    // elements. An empty list gives 0 >= 0 and gets its table at once. A built table is never
    // dropped, so Insert has to keep it up to date.
    if (!table && *scanned >= scansBeforeTable * list.size()) table.emplace(BuildTable(list));
    if (!table) return ScanFor(list, name, scanned);
    return table->Find(name, [&list](uint32_t i) { return list[i] ? &list[i]->name : nullptr; });
}

}  // namespace

TreeEditor::~TreeEditor() {
    for (auto& [folder, tables] : m_tables) {
        if (!tables.emptied) continue;
        // The map's key is const, but TablesOf takes each folder as non-const, so casting back is
        // allowed.
        auto& files = const_cast<ArchiveFolder*>(folder)->files;
        files.erase(std::remove(files.begin(), files.end(), nullptr), files.end());
    }
}

uint32_t TreeEditor::FindFile(ArchiveFolder& folder, Tables& tables, std::string_view name) {
    return Find(folder.files, tables.files, &tables.filesScanned, kScansBeforeTable, name);
}

uint32_t TreeEditor::FindSubfolder(ArchiveFolder& folder, Tables& tables, std::string_view name) {
    return Find(folder.subfolders, tables.subfolders, &tables.subfoldersScanned, kScansBeforeTable,
                name);
}

ArchiveFolder* TreeEditor::Subfolder(ArchiveFolder& folder, std::string_view name) {
    const uint32_t at = FindSubfolder(folder, TablesOf(folder), name);
    return at == NameTable::kNone ? nullptr : folder.subfolders[at].get();
}

std::unique_ptr<ArchiveEntry> TreeEditor::Take(std::string_view path) {
    ArchiveFolder* folder = &m_root;
    size_t start = 0;
    for (;;) {
        const size_t end = ArchivePathComponentEnd(path, start, true);
        const std::string_view component = path.substr(start, end - start);
        if (end == path.size()) {
            Tables& tables = TablesOf(*folder);
            const uint32_t at = FindFile(*folder, tables, component);
            if (at == NameTable::kNone) return nullptr;
            // The moved-from pointer is null, while the table still holds its position; the
            // look-up's lambda then returns null for it and probing goes on to a later file of the
            // same name.
            tables.emptied = true;
            return std::move(folder->files[at]);
        }
        folder = Subfolder(*folder, component);
        if (folder == nullptr) return nullptr;
        start = end + 1;
    }
}

ArchiveFolder& TreeEditor::Insert(std::string_view path, std::unique_ptr<ArchiveEntry> entry) {
    ArchiveFolder* folder = &m_root;
    size_t start = 0;
    for (;;) {
        const size_t end = ArchivePathComponentEnd(path, start, false);
        if (end == path.size()) break;  // the last piece names the file
        const std::string_view name = path.substr(start, end - start);
        ArchiveFolder* next = Subfolder(*folder, name);
        if (next == nullptr) {
            auto created = std::make_unique<ArchiveFolder>();
            created->name.assign(name);
            next = created.get();
            folder->subfolders.push_back(std::move(created));
            Tables& tables = TablesOf(*folder);
            // Without a table nothing needs recording: a later scan sees the new folder, and
            // BuildTable would pick it up.
            if (tables.subfolders) {
                tables.subfolders->Add(name, static_cast<uint32_t>(folder->subfolders.size() - 1));
            }
        }
        folder = next;
        start = end + 1;
    }
    Tables& tables = TablesOf(*folder);
    if (tables.files) {
        // The position is the size before the push, emptied slots included, so it exceeds every
        // earlier one, as Add requires. The key is entry->name, not the path's last piece.
        tables.files->Add(entry->name, static_cast<uint32_t>(folder->files.size()));
    }
    // An existing file of the same name is not looked for; the new one goes behind it and is found
    // only once the earlier one is taken.
    folder->files.push_back(std::move(entry));
    return *folder;
}

}  // namespace kelvra
