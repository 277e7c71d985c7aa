// The ZIP package reader on hostile archives, read in place from a window of a
// larger file as the updater reads its packages, and extracted into a scratch
// folder. The first input byte sets how many bytes of another package stand in
// front of the window; the rest is the archive, and more bytes follow it. The
// reader may refuse an archive or an entry (by its exceptions or false), but
// must never crash, leak, write outside the target folder, make a link, or
// leave a temporary file behind. Entries named like deltas are applied as
// the updater applies them, to files earlier entries made.
#include <cstdint>
#include <filesystem>
#include <new>
#include <regex>
#include <string>

#include "base/cancel.h"
#include "delta/delta_format.h"
#include "fuzz/fuzz_support.h"
#include "zip/zip_package.h"

namespace {

namespace fs = std::filesystem;

// platform::TemporaryPathBeside: "<target>.<pid>.<n>.tmp", or for a long
// target "~<hash>.<pid>.<n>.tmp". Only that form counts: an archive may well
// name a file or a folder "x.tmp" of its own.
bool IsTemporaryName(const std::string& name) {
    static const std::regex kTemporary(R"(.+\.[0-9]+\.[0-9]+\.tmp)");
    return std::regex_match(name, kTemporary);
}

void CheckScratch(const fuzz::Scratch& scratch) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratch.Root(), ec)) {
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(name == "package.bin" || name == "out");
    }
    for (auto it = fs::recursive_directory_iterator(scratch.Path("out"), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        FUZZ_CHECK(!it->is_symlink());
        FUZZ_CHECK(it->is_directory() || it->is_regular_file());
        FUZZ_CHECK(!(it->is_regular_file() && IsTemporaryName(it->path().filename().string())));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Scratch scratch;
    if (size == 0) return 0;
    scratch.Reset();
    const size_t prefix = data[0] % 64;
    const std::string_view archive(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string file(prefix, 'P');
    file += archive;
    file += std::string("PK\x05\x06 trailing bytes of the next package", 40);
    scratch.Write("package.bin", file);
    std::error_code ec;
    fs::create_directory(scratch.Path("out"), ec);

    base::CancelSignal cancel;
    kelvra::CZipPackage zip;
    try {
        zip.SetBufferSizes(1500000, 16384, 32768);
        zip.Open(scratch.Path("package.bin"), prefix, archive.size(), kelvra::kOpenExisting, 0);
        const int count = zip.GetEntryCount();
        for (int i = 0; i < count && i < 0x10000; ++i) {
            try {
                const auto index = static_cast<uint16_t>(i);
                kelvra::CZipEntry entry;
                // As the updater: a delta entry goes to the file it changes
                // (an earlier entry of the archive may have made it).
                if (zip.GetEntryInfo(entry, index) && delta::IsDeltaName(entry.GetName())) {
                    if (zip.CheckDeltaEntry(index, scratch.Path("out"), &cancel).outcome !=
                        kelvra::DeltaOutcome::kFailed) {
                        zip.ApplyDeltaEntry(index, scratch.Path("out"), nullptr, &cancel);
                    }
                    continue;
                }
                zip.ExtractEntry(index, scratch.Path("out"), true, nullptr, nullptr, nullptr, 65535,
                                 &cancel);
            } catch (const kelvra::CException&) {
                // The updater gives up the package here; go on to see what
                // the next entry does with the reader's state.
                break;
            }
        }
        zip.Close(false);
    } catch (const kelvra::CException&) {
        zip.Close(true);
    } catch (const std::bad_alloc&) {
        zip.Close(true);
    }
    CheckScratch(scratch);
    return 0;
}
