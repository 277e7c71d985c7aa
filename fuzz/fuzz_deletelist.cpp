// The deletion list on hostile input. The input holds data.kvh and delete.lst,
// separated by the part marker. The line parser yields paths of at most 2047
// bytes without line ends or tabs; applying the list and saving the index
// either fails and leaves both files as they were, or leaves an index that
// decodes, has lost exactly the entries that were removed, and no list.
#include <cstdint>

#include "dataarchive/data_archive.h"
#include "dataarchive/delete_list.h"
#include "dataarchive/index_format.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Scratch scratch;
    std::vector<std::string_view> parts = fuzz::SplitParts(data, size);

    const std::string_view list = parts.size() > 1 ? parts[1] : std::string_view();
    for (const std::string& path : kelvra::ParseDeleteList(std::span<const uint8_t>(
             reinterpret_cast<const uint8_t*>(list.data()), list.size()))) {
        FUZZ_CHECK(path.size() < kelvra::kDeleteListLineBuffer);
        FUZZ_CHECK(path.find('\n') == std::string::npos);
        FUZZ_CHECK(path.find('\t') == std::string::npos);
        FUZZ_CHECK(path.find('\0') == std::string::npos);
    }

    scratch.Reset();
    scratch.Write("data.kvh", parts[0]);
    if (parts.size() > 1) scratch.Write("delete.lst", parts[1]);
    const std::vector<uint8_t> indexBefore = scratch.Read("data.kvh");
    const bool hadList = parts.size() > 1;

    kelvra::CDataArchive archive(scratch.Root().string());
    if (!archive.ApplyDeleteList().IsOk()) {
        FUZZ_CHECK(scratch.Read("data.kvh") == indexBefore);
        FUZZ_CHECK(scratch.Exists("delete.lst") == hadList);
        return 0;
    }
    kelvra::IndexImage before;
    FUZZ_CHECK(kelvra::DecodeIndex(indexBefore, &before));
    if (!archive.SaveIndex().IsOk()) {
        FUZZ_CHECK(scratch.Read("data.kvh") == indexBefore);
        FUZZ_CHECK(scratch.Exists("delete.lst") == hadList);
        return 0;
    }
    FUZZ_CHECK(!scratch.Exists("delete.lst"));
    kelvra::IndexImage after;
    FUZZ_CHECK(kelvra::DecodeIndex(scratch.Read("data.kvh"), &after));
    const kelvra::ArchiveReport& report = archive.Report();
    FUZZ_CHECK(kelvra::CountFiles(after.root) + report.removed == kelvra::CountFiles(before.root));
    FUZZ_CHECK(after.header.version == before.header.version);
    // The header count is kept by 32-bit arithmetic and may wrap (a count of 0
    // with three entries removed is written as -3); compare in that width.
    FUZZ_CHECK(static_cast<uint32_t>(after.header.fileCount) ==
               static_cast<uint32_t>(static_cast<uint32_t>(before.header.fileCount) -
                                     static_cast<uint32_t>(report.removed)));
    FUZZ_CHECK(after.freeList.size() <= 700);
    return 0;
}
