// The final step of an update run: the deletion list and the index written back.
#include "dataarchive/data_archive.h"
#include "dataarchive/delete_list.h"
#include "dataarchive/free_space.h"
#include "dataarchive/index_file.h"
#include "platform/game_folder.h"

namespace kelvra {

bool CDataArchive::ApplyList() {
    m_report = {};
    m_lastError.clear();
    m_game.Clear();
    m_deleteListApplied = false;

    std::vector<uint8_t> bytes;
    if (LoadWholeFile(m_indexPath, kMaxIndexFileSize, &bytes, &m_lastError) != LoadResult::kOk) {
        return false;
    }
    // The magic is not judged here (the game's own index may carry another),
    // but an index that does not decode is never written back.
    IndexImage image;
    if (!DecodeIndex(bytes, &image, &m_lastError)) return false;
    m_game.Load(std::move(image));

    std::vector<uint8_t> list;
    std::string listError;
    LoadResult listRead = LoadWholeFile(m_deleteListPath, kMaxIndexFileSize, &list, &listError);
    if (listRead != LoadResult::kOk) {
        // Only a list that is not there is no list. One that cannot be read
        // (another user's file, a read error, a folder by its name) is a
        // failure: taken as none, its entries would stay in the game for good.
        int error = 0;
        if (listRead == LoadResult::kOpenFailed &&
            platform::ProbeEntry(m_deleteListPath, &error) == platform::EntryKind::kMissing)
            return true;
        return Detail(listError);
    }
    TreeEditor game(m_game.Root());
    for (const std::string& path : ParseDeleteList(list)) {
        if (m_game.RemoveEntry(game, path)) ++m_report.removed;
    }
    m_deleteListApplied = true;
    m_report.deleteListApplied = true;
    return true;
}

bool CDataArchive::Save() {
    size_t trimmed = m_game.TrimFreeList();
    m_report.freeRangesTrimmed = trimmed;
    if (!m_deleteListApplied && trimmed == 0) return true;
    if (!m_game.Loaded()) return Detail("no index has been read");
    if (!WriteIndex(false)) return false;
    m_report.indexWritten = true;
    // Only now that the removals are on disk may the list that names them go;
    // a crash before this point applies the list again, to the same end. A
    // list that cannot be removed is not done with: the caller says so, and
    // the next run applies it again (to no further effect) and removes it.
    int error = 0;
    if (m_deleteListApplied && !m_door->RemoveFile("delete.lst", &error))
        return Detail(platform::IoError(m_deleteListPath, "remove", error));
    return true;
}

}  // namespace kelvra
