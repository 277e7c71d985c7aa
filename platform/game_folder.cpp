#include "platform/game_folder.h"

#include "platform/paths.h"

namespace platform {
namespace {

// relative split at '/' and '\' ("" and "." parts dropped). The parts are
// names on disk already (UTF-8 on both systems), where 0x5C is never the
// second byte of a character.
std::vector<std::string> SplitRelative(const std::string& relative) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : relative) {
        if (c == '/' || c == '\\') {
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    return parts;
}

}  // namespace

std::string FoldAsciiCase(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

const GameFolder::Listing* GameFolder::Listed(const std::string& folder) {
    auto found = m_listings.find(folder);
    if (found != m_listings.end()) return &found->second;
    std::vector<std::string> names;
    int error = 0;
    // A folder that cannot be listed keeps the names as spelled: whatever is
    // then done with them fails (or succeeds) on its own terms.
    if (!ListFolderNames(folder, &names, &error)) return nullptr;
    Listing listing;
    for (const std::string& name : names) {
        // Two spellings on disk (left by an older updater): the smaller one in
        // byte order, so that every run picks the same.
        auto [it, added] = listing.emplace(FoldAsciiCase(name), name);
        if (!added && name < it->second) it->second = name;
    }
    return &m_listings.emplace(folder, std::move(listing)).first->second;
}

std::string GameFolder::MatchName(const std::string& folder, const std::string& name) {
    if (name == "." || name == "..") return name;
    // A folder asked for one name is looked at once; asked again, it is
    // listed, and every later name is found in the listing. A look costs
    // about what a listing of a small folder costs (under Wine a fifth of a
    // millisecond, three requests to its server), and a step asks the game
    // folder for half a dozen names; a package that replaces thousands of
    // files in one folder would otherwise look once per file.
    std::string spelled;
    if (m_listings.count(folder) == 0 && m_lookedAt.insert(folder).second &&
        FindName(folder, name, &spelled))
        return spelled;
    const Listing* listing = Listed(folder);
    if (listing == nullptr) return name;
    auto found = listing->find(FoldAsciiCase(name));
    return found == listing->end() ? name : found->second;
}

void GameFolder::NoteMade(const std::string& folder, const std::string& name) {
    auto found = m_listings.find(folder);
    if (found != m_listings.end()) found->second.emplace(FoldAsciiCase(name), name);
}

void GameFolder::NoteRemoved(const std::string& relative) {
    const std::vector<std::string> parts = SplitRelative(relative);
    if (parts.empty()) return;
    std::string folder = m_root;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        folder = JoinFolder(folder, MatchName(folder, parts[i]));
    auto listing = m_listings.find(folder);
    if (listing == m_listings.end()) return;
    // The file removed was the one Path spelled: the listing's spelling.
    listing->second.erase(FoldAsciiCase(parts.back()));
}

std::string GameFolder::Path(const std::string& relative) {
    std::string path = m_root;
    for (const std::string& part : SplitRelative(relative))
        path = JoinFolder(path, MatchName(path, part));
    return path;
}

EntryKind GameFolder::Probe(const std::string& relative, int* error) {
    int ignored = 0;
    return ProbeEntry(Path(relative), error ? error : &ignored);
}

bool GameFolder::OpenFile(const std::string& relative, unsigned flags, File* file) {
    return file->Open(Path(relative), flags | kNoFollow | kPatient);
}

bool GameFolder::RemoveFile(const std::string& relative, int* error) {
    int ignored = 0;
    int* why = error ? error : &ignored;
    const std::string path = Path(relative);
    switch (ProbeEntry(path, why)) {
        case EntryKind::kMissing:
            return true;
        case EntryKind::kFile:
            break;
        case EntryKind::kError:
            return false;
        default:
            *why = kErrorNotRegularFile;
            return false;
    }
    if (!platform::RemoveFile(path)) {
        *why = LastError();
        return false;
    }
    NoteRemoved(relative);
    return true;
}

bool GameFolder::CreateReplacement(const FolderWalk& walk, const std::string& name,
                                   Replacement* replacement, std::string* spelled,
                                   unsigned extraFlags) {
    *spelled = MatchName(walk.Path(), name);
    if (!replacement->CreateIn(walk, *spelled, extraFlags)) return false;
    NoteMade(walk.Path(), *spelled);
    return true;
}

WalkResult GameFolder::EnterFolders(const std::vector<std::string>& names, bool create,
                                    FolderWalk* walk) {
    // The part of the path the last walk asked for is spelled as it was then.
    size_t kept = 0;
    while (kept < names.size() && kept < m_lastNames.size() && names[kept] == m_lastNames[kept])
        ++kept;
    std::vector<std::string> spelled(m_lastSpelled.begin(), m_lastSpelled.begin() + kept);
    spelled.reserve(names.size());
    std::string path = m_root;
    for (const std::string& part : spelled) path = JoinFolder(path, part);
    for (size_t i = kept; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::string match = MatchName(path, name);
        // A folder this walk is about to make is known from now on.
        if (create && match == name) NoteMade(path, name);
        spelled.push_back(match);
        path = JoinFolder(path, match);
    }
    m_lastNames = names;
    m_lastSpelled = spelled;
    return walk->Enter(m_root, spelled, create);
}

}  // namespace platform
