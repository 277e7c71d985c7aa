#include "tools/release/pack_packageset.h"

#include <cstring>
#include <map>

#include "delta/delta_format.h"
#include "update/package_set.h"
#include "zip/zip_package.h"

namespace pack {
namespace {

constexpr int kLastPackage = kelvra::kPackageCount - 1;

// Entry names as the installation folder sees them: ASCII case folded, either
// slash taken as the folder separator.
std::string FoldEntryName(const std::string& name) {
    std::string s = name;
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '/') c = '\\';
    }
    return s;
}

// The files in the installation folder that hold what the updater believes:
// an entry that overwrote one would change the run under its feet.
std::string StateEntryProblem(const std::string& folded) {
    if (folded == "version.ini") {
        return "would overwrite Version.ini, where the updater records the installed version "
               "after each step (a rerun after a failure would skip the steps it missed)";
    }
    if (folded == "kelvraupdate.lock") {
        return "would replace KelvraUpdate.lock, the file the updater holds locked so that no "
               "second updater runs on the same folder";
    }
    return std::string();
}

// The index header's magic and version, read through the entry's first bytes.
std::string CheckUpdateIndex(kelvra::CZipPackage& zip, uint16_t entry, int index) {
    uint8_t head[7] = {};
    uint32_t got = 0;
    try {
        if (!zip.OpenEntry(entry)) return "update.kvh cannot be opened for reading";
        got = zip.ReadEntry(head, sizeof head);
        zip.CloseEntry(nullptr, true);
    } catch (const kelvra::CException& e) {
        zip.CloseEntry(nullptr, true);
        return "update.kvh cannot be read: " + DescribeZipError(e);
    }
    if (got < sizeof head || std::memcmp(head, "KVH", 3) != 0) {
        return "update.kvh is not an archive index (it does not begin with KVH)";
    }
    const uint32_t version = head[3] | head[4] << 8 | head[5] << 16 | uint32_t{head[6]} << 24;
    const uint32_t slot = static_cast<uint32_t>(index) + 2;
    if (version != slot) {
        return "update.kvh brings version " + std::to_string(version) + ", but package " +
               std::to_string(index) + " must bring " + std::to_string(slot) +
               " (packages out of order, or one given twice?)";
    }
    return std::string();
}

// A delta entry that the updater would refuse, or take for another file's.
std::string DeltaEntryProblem(kelvra::CZipPackage& zip, uint16_t entry,
                              const kelvra::CZipEntry& e) {
    if (delta::DeltaTargetName(e.GetName()).empty() || zip.IsDirectoryEntry(entry)) {
        return std::string("names no file: a delta changes the file named without ") +
               delta::kDeltaSuffix;
    }
    delta::DeltaHeader header;
    std::string why;
    try {
        if (!zip.ReadDeltaHeader(entry, &header, &why)) {
            return "is no delta (" + why + "); names ending in " + delta::kDeltaSuffix +
                   " are kept for deltas, so the updater would fail the step";
        }
    } catch (const kelvra::CException& ex) {
        return "cannot be read: " + DescribeZipError(ex);
    }
    if (e.m_uncompressedSize != delta::kHeaderSize + header.framesSize) {
        return "a delta of " + std::to_string(e.m_uncompressedSize) + " bytes whose header says " +
               std::to_string(delta::kHeaderSize + header.framesSize) + ": damaged or cut short";
    }
    return std::string();
}

}  // namespace

std::string DescribeZipError(const kelvra::CException& e) {
    if (const auto* z = dynamic_cast<const kelvra::CZipException*>(&e)) {
        return std::string("ZIP reader error ") + std::to_string(z->m_nCause) + " (" +
               kelvra::CZipException::CauseName(z->m_nCause) + ")";
    }
    std::string text;
    if (e.GetErrorMessage(&text) && !text.empty()) return "file error: " + text;
    return e.what();
}

std::vector<std::string> PackageProblems(const std::string& path, uint64_t offset, uint64_t length,
                                         int index) {
    std::vector<std::string> problems;
    if (length == 0) {
        problems.push_back("the package is empty");
        return problems;
    }
    kelvra::CZipPackage zip;
    try {
        zip.SetBufferSizes(1500000, 16384, 32768);
        zip.Open(path, offset, length, kelvra::kOpenExistingReadOnly, 0);
        const int count = zip.GetEntryCount();
        if (count == 0) {
            problems.push_back("the package holds no entries: the updater would record version " +
                               std::to_string(index + 2) + " having changed nothing");
        }
        std::map<std::string, std::string> seen;  // folded name -> name
        int updateIndex = -1;
        bool updateData = false, deleteList = false;
        for (int i = 0; i < count; ++i) {
            kelvra::CZipEntry e;
            zip.GetEntryInfo(e, static_cast<uint16_t>(i));
            const std::string name = e.GetName();
            const bool isDelta = delta::IsDeltaName(name);
            // A delta changes the file it names without its suffix: that name
            // is the one that must be unique and free.
            const std::string folded = FoldEntryName(delta::DeltaTargetName(name));
            auto [it, fresh] = seen.emplace(folded, name);
            if (!fresh) {
                problems.push_back(
                    "entries '" + it->second + "' and '" + name + "' " +
                    (isDelta || delta::IsDeltaName(it->second)
                         ? "both change the same file: the updater applies one after the other"
                         : "differ only in letter case: on Windows one overwrites the other"));
            }
            if (isDelta) {
                const std::string why = DeltaEntryProblem(zip, static_cast<uint16_t>(i), e);
                if (!why.empty()) problems.push_back("entry '" + name + "': " + why);
            }
            const std::string why = StateEntryProblem(folded);
            if (!why.empty()) problems.push_back("entry '" + name + "': " + why);
            if (folded == "update.kvh") updateIndex = i;
            if (folded == "update.kvf") updateData = true;
            if (folded == "delete.lst") deleteList = true;
        }
        if (updateIndex >= 0 && !updateData) {
            problems.push_back("update.kvh without update.kvf: the updater would skip the merge");
        }
        if (updateData && updateIndex < 0) {
            problems.push_back("update.kvf without update.kvh: the updater would skip the merge");
        }
        if (deleteList && index != kLastPackage) {
            problems.push_back("delete.lst in package " + std::to_string(index) +
                               ": only the last package may carry one (the updater applies "
                               "whichever was extracted last, after the last step)");
        }
        if (updateIndex >= 0) {
            std::string why = CheckUpdateIndex(zip, static_cast<uint16_t>(updateIndex), index);
            if (!why.empty()) problems.push_back(why);
        }
        zip.Close(true);
    } catch (const kelvra::CException& e) {
        problems.push_back("cannot be read as a package: " + DescribeZipError(e));
        zip.Close(true);
    }
    return problems;
}

}  // namespace pack
