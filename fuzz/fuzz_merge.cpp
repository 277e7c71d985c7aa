// The update merge on hostile archives. The input holds up to four files,
// separated by the part marker: data.kvh, data.kvf, update.kvh, update.kvf
// (a missing part is a missing file). Whatever they hold, the merge either
// fails and leaves data.kvh and the update files as they were, or succeeds:
// the update files are gone, data.kvh decodes and carries the update's
// version, every update file is found by its path with its body in data.kvf,
// and no byte that an entry of the old index covered was written - however
// damaged the game's index (shared bodies, free ranges over live ones or past
// the end of data.kvf).
#include <cstdint>
#include <map>

#include "dataarchive/data_archive.h"
#include "dataarchive/index_format.h"
#include "fuzz/archive_oracle.h"
#include "fuzz/fuzz_support.h"

namespace {

const char* const kNames[] = {"data.kvh", "data.kvf", "update.kvh", "update.kvf"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Scratch scratch;
    scratch.Reset();
    std::vector<std::string_view> parts = fuzz::SplitParts(data, size);
    for (size_t i = 0; i < parts.size() && i < 4; ++i) scratch.Write(kNames[i], parts[i]);

    const std::vector<uint8_t> indexBefore = scratch.Read("data.kvh");
    const uint64_t dataBefore = scratch.Size("data.kvf");
    const bool hadIndex = scratch.Exists("data.kvh");
    const bool hadUpdateIndex = scratch.Exists("update.kvh");
    const bool hadUpdateData = scratch.Exists("update.kvf");

    bool merged;
    {
        kelvra::CDataArchive archive(scratch.Root().string());
        merged = archive.MergeUpdate().IsOk();
    }

    if (!merged) {
        FUZZ_CHECK(scratch.Exists("data.kvh") == hadIndex);
        FUZZ_CHECK(scratch.Read("data.kvh") == indexBefore);
        FUZZ_CHECK(scratch.Exists("update.kvh") == hadUpdateIndex);
        FUZZ_CHECK(scratch.Exists("update.kvf") == hadUpdateData);
        return 0;
    }

    FUZZ_CHECK(!scratch.Exists("update.kvh"));
    FUZZ_CHECK(!scratch.Exists("update.kvf"));
    kelvra::IndexImage update;
    FUZZ_CHECK(kelvra::DecodeUpdateIndex(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(parts[2].data()),
                                 parts[2].size()),
        &update));
    kelvra::IndexImage game;
    const std::vector<uint8_t> indexAfter = scratch.Read("data.kvh");
    FUZZ_CHECK(kelvra::DecodeIndex(indexAfter, &game));
    FUZZ_CHECK(game.header.HasMagic());
    FUZZ_CHECK(game.header.version == update.header.version);

    kelvra::IndexImage gameBefore;
    FUZZ_CHECK(kelvra::DecodeIndex(indexBefore, &gameBefore));
    const uint64_t dataAfter = scratch.Size("data.kvf");
    FUZZ_CHECK(dataAfter >= dataBefore);
    FUZZ_CHECK(dataAfter <= dataBefore + fuzz::BodyBytes(update.root));
    // Copy-on-write: every byte the old index referred to holds what it held.
    const std::string_view oldData = parts.size() > 1 ? parts[1] : std::string_view();
    std::vector<std::pair<uint64_t, uint64_t>> oldRanges;
    fuzz::CollectRanges(gameBefore.root, &oldRanges);
    for (const auto& [from, to] : oldRanges) {
        if (from >= dataBefore) continue;
        const uint64_t end = std::min<uint64_t>(to, dataBefore);
        const std::string now = scratch.ReadAt("data.kvf", from, static_cast<size_t>(end - from));
        FUZZ_CHECK(now ==
                   oldData.substr(static_cast<size_t>(from), static_cast<size_t>(end - from)));
    }
    std::map<std::string, kelvra::ArchiveEntry> files;
    fuzz::CollectUpdateFiles(update.root, std::string(), true, &files);
    const std::string_view updateData = parts[3];
    for (const auto& [path, source] : files) {
        const kelvra::ArchiveEntry* merged = fuzz::FindMergedEntry(game.root, path);
        FUZZ_CHECK(merged != nullptr);
        FUZZ_CHECK(merged->length == source.length);
        FUZZ_CHECK(merged->fileTime == source.fileTime);
        FUZZ_CHECK(merged->offset < dataAfter && merged->length < dataAfter - merged->offset);
        const std::string stored = scratch.ReadAt("data.kvf", merged->offset, merged->length + 1);
        FUZZ_CHECK(stored.size() == merged->length + size_t{1});
        FUZZ_CHECK(std::string_view(stored).substr(0, merged->length) ==
                   updateData.substr(source.offset, source.length));
        FUZZ_CHECK(stored.back() == '\0');
    }
    return 0;
}
