// kelvra-bench: the updater's own pieces timed one at a time, for the
// benchmark script (scripts/bench.sh) to set beside generic tools.
//
//   kelvra-bench extract PACKAGE.zip FOLDER
//       extracts one package the way a step of the update run does
//       (CUpdateRun::ExtractPackage over the whole file)
//   kelvra-bench index GAME_DIR
//       loads and decodes data.kvh, encodes it again and replaces it durably
//       with the same bytes, as the merge and the deletion list do
//   kelvra-bench version GAME_DIR
//       records the versions 2 to 10 in GAME_DIR/Version.ini one after the
//       other, the way the run records each step
//   kelvra-bench freecheck GAME_DIR
//       the check a merge makes before it places bodies (which free ranges
//       meet no live byte), on data.kvh as a busy merge would see it: every
//       20th entry turned into a free range read from the index, every 100th
//       of the rest replaced by the update
//   kelvra-bench layout GAME_DIR UPDATE.kvh > LAYOUT
//       after a merge of UPDATE.kvh into GAME_DIR: where each of its bodies
//       came from in update.kvf and went to in data.kvf, and the size of the
//       merged data.kvh (the input of floor)
//   kelvra-bench floor GAME_DIR LAYOUT
//       the writes of that merge and nothing else, on GAME_DIR as it was
//       before it: each body read from update.kvf and written where the
//       merge put it with its zero byte (neighbours in data.kvf with one
//       write), data.kvf flushed, an index of the merged size written beside
//       data.kvh, flushed and renamed over it (its bytes are not an index),
//       the delta removed and the folder synced. What the layout costs on
//       this disk, below which no merge that places its bodies there can go.
//
// Prints one line of JSON with the times in milliseconds (layout: the layout).
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "dataarchive/free_space.h"
#include "dataarchive/index_file.h"
#include "dataarchive/index_format.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "update/frontend.h"
#include "update/update_run.h"
#include "update/version_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The run's front end, silent: the benchmark only drives ExtractPackage.
class QuietFrontEnd : public kelvra::IUpdateFrontEnd {
  public:
    void SetStatusText(const std::string&) override {}
    void SetCounterText(const std::string&) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void ShowMessage(const std::string&, const char*) override {}
    bool BrowseForFolder(std::string*) override { return false; }
    void RequestClose() override {}
};

int Extract(const std::string& package, const std::string& folder) {
    platform::File file;
    if (!file.Open(package, platform::kRead)) {
        std::fprintf(stderr, "kelvra-bench: cannot open %s\n", package.c_str());
        return 1;
    }
    const int64_t length = file.Length();
    file.Close();
    QuietFrontEnd frontEnd;
    base::CancelSignal cancel;
    kelvra::CUpdateRun run(frontEnd, cancel, package);
    const auto start = Clock::now();
    const int result = run.ExtractPackage(0, static_cast<uint64_t>(length), folder);
    // The run leaves the extracted files to the step's barrier, which is what
    // makes them durable; it is timed as the baselines' sync is. Where it is
    // the file system's barrier it also writes back update.kvf, which the run
    // deletes before it: this figure is an upper bound of the run's extraction.
    const bool durable = result != kelvra::kExtractDone || run.PassStepBarrier(folder);
    const double ms = MillisecondsSince(start);
    if (result != kelvra::kExtractDone || !durable) {
        std::fprintf(stderr, "kelvra-bench: extracting %s failed (%d)\n", package.c_str(), result);
        return 1;
    }
    std::printf("{\"extract_ms\": %.3f, \"package_bytes\": %lld}\n", ms,
                static_cast<long long>(length));
    return 0;
}

int Index(const std::string& game) {
    const std::string path = game + "/data.kvh";
    std::string error;
    std::vector<uint8_t> bytes;
    auto start = Clock::now();
    if (kelvra::LoadWholeFile(path, kelvra::kMaxIndexFileSize, &bytes, &error) !=
        kelvra::LoadResult::kOk) {
        std::fprintf(stderr, "kelvra-bench: %s\n", error.c_str());
        return 1;
    }
    const double readMs = MillisecondsSince(start);
    start = Clock::now();
    kelvra::IndexImage image;
    if (!kelvra::DecodeIndex(bytes, &image, &error)) {
        std::fprintf(stderr, "kelvra-bench: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    const double decodeMs = MillisecondsSince(start);
    start = Clock::now();
    std::vector<uint8_t> encoded;
    if (!kelvra::EncodeIndex(image, &encoded, &error)) {
        std::fprintf(stderr, "kelvra-bench: encoding: %s\n", error.c_str());
        return 1;
    }
    const double encodeMs = MillisecondsSince(start);
    start = Clock::now();
    if (!kelvra::ReplaceFileDurably(path, encoded, nullptr, &error)) {
        std::fprintf(stderr, "kelvra-bench: writing %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    const double writeMs = MillisecondsSince(start);
    std::printf(
        "{\"read_ms\": %.3f, \"decode_ms\": %.3f, \"encode_ms\": %.3f, \"write_ms\": %.3f, "
        "\"entries\": %zu, \"free_ranges\": %zu, \"index_bytes\": %zu, \"same_bytes\": %s}\n",
        readMs, decodeMs, encodeMs, writeMs, kelvra::CountFiles(image.root), image.freeList.size(),
        bytes.size(), encoded == bytes ? "true" : "false");
    return 0;
}

int Version(const std::string& game) {
    const std::string path = kelvra::VersionFilePath(game);
    const auto start = Clock::now();
    for (int version = 2; version <= 10; ++version) {
        // As the run records a step: the folder's entries first, then the value.
        platform::SyncDirectory(game);
        if (!platform::WriteProfileString(path, kelvra::kVersionSection, kelvra::kCurrentVersionKey,
                                          std::to_string(version))) {
            std::fprintf(stderr, "kelvra-bench: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("{\"version_ms\": %.3f, \"writes\": 9}\n", MillisecondsSince(start));
    return 0;
}

// Every file entry of the tree, with the folder that holds it.
void CollectFiles(kelvra::ArchiveFolder& folder,
                  std::vector<std::pair<kelvra::ArchiveFolder*, size_t>>* out) {
    for (size_t i = 0; i < folder.files.size(); ++i) out->emplace_back(&folder, i);
    for (auto& sub : folder.subfolders) CollectFiles(*sub, out);
}

// Reads and decodes an index (update: an update's index); *size gets its
// length in bytes. Says why on stderr when it cannot.
bool LoadIndex(const std::string& path, kelvra::IndexImage* image, bool update = false,
               size_t* size = nullptr) {
    std::string error;
    std::vector<uint8_t> bytes;
    if (kelvra::LoadWholeFile(path, kelvra::kMaxIndexFileSize, &bytes, &error) !=
            kelvra::LoadResult::kOk ||
        !(update ? kelvra::DecodeUpdateIndex(bytes, image, &error)
                 : kelvra::DecodeIndex(bytes, image, &error))) {
        std::fprintf(stderr, "kelvra-bench: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    if (size) *size = bytes.size();
    return true;
}

int FreeCheck(const std::string& game) {
    kelvra::IndexImage image;
    if (!LoadIndex(game + "/data.kvh", &image)) return 1;
    platform::File data;
    if (!data.Open(game + "/data.kvf", platform::kRead)) {
        std::fprintf(stderr, "kelvra-bench: cannot open %s/data.kvf\n", game.c_str());
        return 1;
    }
    const uint64_t dataSize = static_cast<uint64_t>(data.Length());
    std::vector<std::pair<kelvra::ArchiveFolder*, size_t>> files;
    CollectFiles(image.root, &files);
    kelvra::FreeList read = std::move(image.freeList);
    std::vector<std::unique_ptr<kelvra::ArchiveEntry>> replaced;
    for (size_t n = 0; n < files.size(); ++n) {
        auto& slot = files[n].first->files[files[n].second];
        if (n % 20 == 0) {
            if (slot->length > 0) read.push_back(std::move(slot));
        } else if (n % 100 == 1) {
            replaced.push_back(std::move(slot));
        }
    }
    for (size_t n = 0; n < files.size(); ++n) {
        if (n + 1 < files.size() && files[n + 1].first == files[n].first) continue;
        auto& list = files[n].first->files;  // the folder's last entry: tidy it once
        list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
    }
    const size_t entries = kelvra::CountFiles(image.root);
    const size_t readRanges = read.size(), replacedEntries = replaced.size();
    kelvra::FreeList freed;
    const auto start = Clock::now();
    const size_t dropped =
        kelvra::KeepSafeFreeRanges(image.root, &replaced, &read, &freed, dataSize);
    const double ms = MillisecondsSince(start);
    std::printf(
        "{\"check_ms\": %.3f, \"live_entries\": %zu, \"free_ranges_read\": %zu, "
        "\"replaced\": %zu, \"dropped\": %zu}\n",
        ms, entries, readRanges, replacedEntries, dropped);
    return 0;
}

// Every file of the tree by its folded archive path; of names that fold
// alike the last in list order, which is where a merge puts its entry.
void FilesByPath(const kelvra::ArchiveFolder& folder, const std::string& prefix,
                 std::map<std::string, const kelvra::ArchiveEntry*>* out) {
    for (const auto& file : folder.files)
        (*out)[kelvra::FoldName(prefix + file->name)] = file.get();
    for (const auto& sub : folder.subfolders) FilesByPath(*sub, prefix + sub->name + "\\", out);
}

int Layout(const std::string& game, const std::string& updateIndex) {
    kelvra::IndexImage merged, update;
    size_t indexBytes = 0;
    if (!LoadIndex(game + "/data.kvh", &merged, false, &indexBytes) ||
        !LoadIndex(updateIndex, &update, true))
        return 1;
    std::map<std::string, const kelvra::ArchiveEntry*> placed, delta;
    FilesByPath(merged.root, "", &placed);
    FilesByPath(update.root, "", &delta);
    std::printf("index %zu\n", indexBytes);
    for (const auto& [path, entry] : delta) {
        auto it = placed.find(path);
        if (it == placed.end() || it->second->length != entry->length) {
            std::fprintf(stderr, "kelvra-bench: %s is not in %s/data.kvh as merged\n", path.c_str(),
                         game.c_str());
            return 1;
        }
        std::printf("%" PRIu64 " %" PRIu64 " %" PRIu32 "\n", entry->offset, it->second->offset,
                    entry->length);
    }
    return 0;
}

struct Placed {
    uint64_t from, to;
    uint32_t length;
};

int Floor(const std::string& game, const std::string& layoutPath) {
    FILE* in = std::fopen(layoutPath.c_str(), "r");
    long long indexBytes = 0;
    if (in == nullptr || std::fscanf(in, "index %lld", &indexBytes) != 1 || indexBytes < 0 ||
        static_cast<uint64_t>(indexBytes) > kelvra::kMaxIndexFileSize) {
        std::fprintf(stderr, "kelvra-bench: %s is not a layout\n", layoutPath.c_str());
        if (in) std::fclose(in);
        return 1;
    }
    std::vector<Placed> bodies;
    Placed p;
    while (std::fscanf(in, "%" SCNu64 " %" SCNu64 " %" SCNu32, &p.from, &p.to, &p.length) == 3)
        bodies.push_back(p);
    std::fclose(in);
    std::sort(bodies.begin(), bodies.end(),
              [](const Placed& a, const Placed& b) { return a.to < b.to; });

    const auto start = Clock::now();
    platform::File update, data;
    if (!update.Open(game + "/update.kvf", platform::kRead) ||
        !data.Open(game + "/data.kvf", platform::kRead | platform::kWrite)) {
        std::fprintf(stderr, "kelvra-bench: cannot open the data files of %s\n", game.c_str());
        return 1;
    }
    // The layout is another run's: one that reads outside update.kvf, or writes
    // past what a merge of its bodies could append to data.kvf, is refused
    // before anything is read or written.
    const uint64_t updateSize = static_cast<uint64_t>(update.Length());
    uint64_t dataEnd = static_cast<uint64_t>(data.Length());
    for (const Placed& body : bodies) dataEnd += uint64_t{body.length} + 1;
    for (const Placed& body : bodies) {
        if (body.from > updateSize || body.length > updateSize - body.from || body.to > dataEnd ||
            body.length + uint64_t{1} > dataEnd - body.to) {
            std::fprintf(stderr, "kelvra-bench: %s places a body outside the data files of %s\n",
                         layoutPath.c_str(), game.c_str());
            return 1;
        }
    }
    std::vector<uint8_t> buffer;
    for (size_t first = 0; first < bodies.size();) {
        size_t end = first;
        size_t used = 0;
        buffer.clear();
        do {
            buffer.resize(used + bodies[end].length + 1);
            if (update.ReadAt(bodies[end].from, buffer.data() + used, bodies[end].length) !=
                static_cast<int64_t>(bodies[end].length)) {
                std::fprintf(stderr, "kelvra-bench: cannot read %s/update.kvf\n", game.c_str());
                return 1;
            }
            buffer[used + bodies[end].length] = 0;
            used = buffer.size();
            ++end;
        } while (end < bodies.size() && bodies[end].to == bodies[first].to + used &&
                 used < (1u << 20));
        if (!data.WriteAt(bodies[first].to, buffer.data(), used) ||
            (end == bodies.size() && !data.Flush())) {
            std::fprintf(stderr, "kelvra-bench: cannot write %s/data.kvf\n", game.c_str());
            return 1;
        }
        first = end;
    }
    std::string error;
    std::vector<uint8_t> index(static_cast<size_t>(indexBytes));
    if (!kelvra::ReplaceFileDurably(game + "/data.kvh", index, nullptr, &error)) {
        std::fprintf(stderr, "kelvra-bench: %s\n", error.c_str());
        return 1;
    }
    data.Close();
    update.Close();
    platform::RemoveFile(game + "/update.kvf");
    platform::RemoveFile(game + "/update.kvh");
    platform::SyncDirectory(game);
    std::printf("{\"floor_ms\": %.3f, \"bodies\": %zu}\n", MillisecondsSince(start), bodies.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "extract") return Extract(args[1], args[2]);
    if (args.size() == 2 && args[0] == "index") return Index(args[1]);
    if (args.size() == 2 && args[0] == "version") return Version(args[1]);
    if (args.size() == 2 && args[0] == "freecheck") return FreeCheck(args[1]);
    if (args.size() == 3 && args[0] == "layout") return Layout(args[1], args[2]);
    if (args.size() == 3 && args[0] == "floor") return Floor(args[1], args[2]);
    std::fprintf(stderr,
                 "usage: kelvra-bench extract PACKAGE.zip FOLDER\n"
                 "       kelvra-bench index GAME_DIR\n"
                 "       kelvra-bench version GAME_DIR\n"
                 "       kelvra-bench freecheck GAME_DIR\n"
                 "       kelvra-bench layout GAME_DIR UPDATE.kvh\n"
                 "       kelvra-bench floor GAME_DIR LAYOUT\n");
    return 2;
}
