// kelvra-pack unzip: extracts an updater package the way the updater does.
#include <cstdio>
#include <filesystem>
#include <new>

#include "delta/delta_format.h"
#include "platform/codepage.h"
#include "tools/cli/commands.h"
#include "tools/common/pack_args.h"
#include "tools/common/pack_path.h"
#include "tools/common/pack_progress.h"
#include "zip/zip_package.h"

namespace pack {
namespace {

const char kUsage[] =
    "usage: kelvra-pack unzip ARCHIVE DEST [--offset N] [--length M]\n"
    "\n"
    "Extracts every entry of the ZIP archive that lies in the byte window\n"
    "[N, N+M) of ARCHIVE into the folder DEST, in directory order, exactly as the\n"
    "updater extracts one of its packages: the same reader, buffer sizes (write\n"
    "1500000, read 16384, search 32768, 65535 per entry) and entry paths kept.\n"
    "Each file is written beside its target and renamed over it only when its\n"
    "CRC-32 matched, so a damaged package leaves the old files in place.\n"
    "An entry NAME.kvdelta is applied to DEST's NAME as the updater applies it:\n"
    "only to the file it was made from, else nothing of the package is written.\n"
    "\n"
    "  --offset N   start of the archive inside ARCHIVE (default 0)\n"
    "  --length M   length of the window (default: to the end of ARCHIVE)\n"
    "\n"
    "Prints one line per entry and a total. Names are shown converted from the\n"
    "package's code page (KELVRA_CODEPAGE, default 936) to UTF-8.\n"
    "Exit status: 0 all extracted; 1 an entry was refused or the reader failed\n"
    "(the cause number and its name are printed with the archive's path);\n"
    "2 bad arguments.\n";

bool ParseU64(const std::string& text, uint64_t* out) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

std::string Shown(const std::string& name) {
    std::string utf8;
    return platform::CodePageToUtf8(name, platform::ActiveCodePage(), &utf8) ? utf8 : name;
}

int Extract(const std::string& archive, const std::string& dest, uint64_t offset, uint64_t length) {
    kelvra::CZipPackage zip;
    zip.SetBufferSizes(1500000, 16384, 32768);
    zip.Open(archive, offset, length, kelvra::kOpenExisting, 0);
    const int count = zip.GetEntryCount();
    int files = 0;
    int folders = 0;
    uint64_t bytes = 0;
    // As the updater: a delta that does not fit the file in DEST stops the
    // package before anything of it is written.
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<uint16_t>(i);
        kelvra::CZipEntry entry;
        zip.GetEntryInfo(entry, index);
        if (!delta::IsDeltaName(entry.GetName())) continue;
        const kelvra::DeltaEntryResult fits = zip.CheckDeltaEntry(index, dest);
        if (fits.outcome == kelvra::DeltaOutcome::kFailed) {
            std::fprintf(stderr, "kelvra-pack unzip: %s: %s; nothing was extracted\n",
                         archive.c_str(), fits.detail.c_str());
            zip.Close(true);
            return 1;
        }
    }
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<uint16_t>(i);
        kelvra::CZipEntry entry;
        zip.GetEntryInfo(entry, index);
        const std::string name = Shown(entry.GetName());
        if (delta::IsDeltaName(entry.GetName())) {
            const kelvra::DeltaEntryResult applied = zip.ApplyDeltaEntry(index, dest, nullptr);
            if (applied.outcome == kelvra::DeltaOutcome::kFailed) {
                std::fprintf(stderr, "kelvra-pack unzip: %s: %s; stopped like the updater\n",
                             archive.c_str(), applied.detail.c_str());
                zip.Close(true);
                return 1;
            }
            std::printf("  %-40s delta, %s\n", name.c_str(),
                        applied.outcome == kelvra::DeltaOutcome::kApplied
                            ? "applied"
                            : "the file was the new version already");
            ++files;
            continue;
        }
        if (!zip.ExtractEntry(index, dest, true, nullptr, nullptr, nullptr, 65535)) {
            std::fprintf(stderr,
                         "kelvra-pack unzip: %s: entry %d '%s' was not extracted (a name leading "
                         "out of the folder, an encrypted entry, data that ended early, or "
                         "attributes that could not be set); stopped like the updater\n",
                         archive.c_str(), i, name.c_str());
            zip.Close(true);
            return 1;
        }
        if (zip.IsDirectoryEntry(index)) {
            std::printf("  %-40s folder\n", name.c_str());
            ++folders;
        } else {
            std::printf("  %-40s %10u bytes\n", name.c_str(), entry.m_uncompressedSize);
            ++files;
            bytes += entry.m_uncompressedSize;
        }
    }
    zip.Close(false);
    std::printf("%s: %s (%s, %s), %llu bytes written to %s\n", archive.c_str(),
                Counted(static_cast<uint64_t>(count), "entry", "entries").c_str(),
                Counted(static_cast<uint64_t>(files), "file", "files").c_str(),
                Counted(static_cast<uint64_t>(folders), "folder", "folders").c_str(),
                static_cast<unsigned long long>(bytes), dest.c_str());
    return 0;
}

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"--offset", "--length"}, {})) return UsageError("unzip", args.error());
    if (args.positional().size() != 2) return UsageError("unzip", "give ARCHIVE and DEST");
    const std::string archive = args.positional()[0];
    const std::string dest = args.positional()[1];
    uint64_t offset = 0;
    if (args.Has("--offset") && !ParseU64(args.Value("--offset"), &offset)) {
        return UsageError("unzip", "--offset takes a byte count");
    }
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(FsPath(archive), ec);
    if (ec) {
        std::fprintf(stderr, "kelvra-pack unzip: %s: %s\n", archive.c_str(), ec.message().c_str());
        return 1;
    }
    uint64_t length = size > offset ? size - offset : 0;
    if (args.Has("--length") && !ParseU64(args.Value("--length"), &length)) {
        return UsageError("unzip", "--length takes a byte count");
    }
    // DEST is a path of this system, as the updater's game folder is: made as
    // it stands, never split by the package's code page.
    std::filesystem::create_directories(FsPath(dest), ec);
    if (!std::filesystem::is_directory(FsPath(dest), ec)) {
        std::fprintf(stderr, "kelvra-pack unzip: %s: cannot make the folder\n", dest.c_str());
        return 1;
    }
    try {
        return Extract(archive, dest, offset, length);
    } catch (const kelvra::CZipException& e) {
        std::fprintf(stderr, "kelvra-pack unzip: %s: ZIP reader error, cause %d (%s)\n",
                     e.m_strArchivePath.empty() ? archive.c_str() : e.m_strArchivePath.c_str(),
                     e.m_nCause, kelvra::CZipException::CauseName(e.m_nCause));
    } catch (const kelvra::CFileException& e) {
        std::string text;
        e.GetErrorMessage(&text);
        std::fprintf(stderr, "kelvra-pack unzip: %s: file error, cause %d: %s\n", archive.c_str(),
                     e.m_cause, text.c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "kelvra-pack unzip: %s: out of memory\n", archive.c_str());
    }
    return 1;
}

const Command kCommand = {"unzip", "extract a package (ZIP) the way the updater does", kUsage, Run};

}  // namespace

const Command& UnzipCommand() {
    return kCommand;
}
}  // namespace pack
