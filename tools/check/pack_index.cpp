#include "tools/check/pack_index.h"

#include <ctime>

#include "dataarchive/index_file.h"

namespace pack {
namespace {

bool Walk(const kelvra::ArchiveFolder& folder, EntryVisit& visit,
          const std::function<bool(const EntryVisit&)>& fn) {
    for (const auto& f : folder.files) {
        visit.entry = f.get();
        if (!fn(visit)) return false;
    }
    for (const auto& sub : folder.subfolders) {
        visit.folders.push_back(&sub->name);
        if (!Walk(*sub, visit, fn)) return false;
        visit.folders.pop_back();
    }
    return true;
}

}  // namespace

bool LoadIndex(const std::string& path, LoadedIndex* index, std::string* error) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (kelvra::LoadWholeFile(path, kelvra::kMaxIndexFileSize, &bytes, &why) !=
        kelvra::LoadResult::kOk) {
        *error = why;
        return false;
    }
    index->fileSize = bytes.size();
    if (!kelvra::DecodeIndex(bytes, &index->image, &why)) {
        // The decoder's text says "malformed index" itself, with where and why.
        *error = path + ": " + (why.rfind("malformed", 0) == 0 ? why : "malformed index: " + why);
        return false;
    }
    if (!index->image.header.HasMagic()) {
        *error = path + ": not an index (it does not begin with \"KVH\")";
        return false;
    }
    return true;
}

std::string EntryVisit::ArchivePath() const {
    std::string path;
    for (const std::string* f : folders) path += *f + "\\";
    return path + entry->name;
}

bool ForEachEntry(const kelvra::ArchiveFolder& root,
                  const std::function<bool(const EntryVisit&)>& visit) {
    EntryVisit v{nullptr, {}};
    return Walk(root, v, visit);
}

std::string UtcDate(uint32_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

}  // namespace pack
