// The current user's VirtualStore copies of what a step replaced. A 32-bit
// game or launcher without a manifest that ever wrote Version.ini or a game
// file under Program Files without administrator rights reads its private
// copy in %LOCALAPPDATA%\VirtualStore from then on; the elevated updater
// changes the real files, and the game would go on with the stale copies (an
// old game, or an update offered again and again). The copies are removed,
// not refreshed: without them the game reads the real, updated files, and a
// refreshed copy would be stale again after the next update. Only the files
// this run replaced go: what the game wrote there on its own (settings,
// saves) is the player's and stays.
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/user_folders.h"
#include "update/update_run.h"
#include "update/version_file.h"

namespace kelvra {

void CUpdateRun::RemoveVirtualStoreCopies() {
    if (!m_virtualStore) m_virtualStore = platform::VirtualStoreFolder(m_installDir);
    const std::string& store = *m_virtualStore;
    // Almost every player has no copies at all: one look at the folder
    // instead of one per file of the step.
    if (store.empty() || !platform::IsDirectory(store)) return;
    std::vector<std::string> files = m_stepFiles;
    files.push_back(kVersionFileName);
    if (m_bMerged) {
        files.push_back("data.kvh");
        files.push_back("data.kvf");
    }
    platform::GameFolder copies(store);
    for (const std::string& file : files) {
        int error = 0;
        if (copies.Probe(file, &error) == platform::EntryKind::kMissing) continue;
        const std::string copy = copies.Path(file);
        if (copies.RemoveFile(file, &error)) {
            m_log.Line("removed the stale VirtualStore copy " + copy);
        } else {
            // The game then reads the stale copy; the update itself is done.
            m_log.Line("could not remove the stale VirtualStore copy " + copy + ": " +
                       platform::ErrorText(error));
        }
    }
}

}  // namespace kelvra
