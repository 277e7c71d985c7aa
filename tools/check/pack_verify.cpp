#include "tools/check/pack_verify.h"

#include <set>
#include <vector>

#include "dataarchive/archive_tree.h"
#include "dataarchive/byte_ranges.h"
#include "platform/codepage.h"
#include "tools/check/pack_index.h"

namespace pack {
namespace {

using Show = std::function<std::string(const std::string&)>;

// The game finds only the first of two names that differ only in letter case.
void CheckNames(const kelvra::ArchiveFolder& folder, const std::string& path, const Show& show,
                const ProblemSink& problem) {
    std::set<std::string> files, folders;
    for (const auto& f : folder.files) {
        if (!files.insert(kelvra::FoldName(f->name)).second) {
            problem(show(path + f->name) + ": a second entry of that name (ignoring case)");
        }
    }
    for (const auto& sub : folder.subfolders) {
        if (!folders.insert(kelvra::FoldName(sub->name)).second) {
            problem(show(path + sub->name) + "\\: a second folder of that name (ignoring case)");
        }
        CheckNames(*sub, path + sub->name + "\\", show, problem);
    }
}

}  // namespace

ArchiveFacts VerifyArchive(const kelvra::IndexImage& image, platform::File& data,
                           const std::string& dataPath, unsigned codePage,
                           const ProblemSink& problem) {
    ArchiveFacts facts;
    facts.dataSize = static_cast<uint64_t>(data.Length());
    const uint64_t dataSize = facts.dataSize;
    const Show show = [codePage](const std::string& bytes) {
        return platform::Printable(bytes, codePage);
    };

    // The ranges that lie inside data.kvf, by the definitions the merge
    // trusts a free range by, with what to call each in a message.
    std::vector<kelvra::ByteRange> ranges;
    std::vector<std::string> labels;
    uint64_t& entries = facts.entries;
    uint64_t& bodyBytes = facts.bodyBytes;
    ForEachEntry(image.root, [&](const EntryVisit& v) {
        const kelvra::ArchiveEntry& e = *v.entry;
        std::string what = show(v.ArchivePath());
        ++entries;
        bodyBytes += e.length;
        if (!kelvra::InsideData(e, dataSize)) {
            problem(what + ": offset " + std::to_string(e.offset) + " + length " +
                    std::to_string(e.length) + " + 1 passes the end of " + dataPath + " (" +
                    std::to_string(dataSize) + " bytes)");
            return true;
        }
        unsigned char zero = 1;
        if (data.Seek(static_cast<int64_t>(e.offset + e.length), platform::SeekOrigin::kBegin) <
                0 ||
            data.Read(&zero, 1) != 1) {
            problem(what + ": cannot read the data file at its end");
        } else if (zero != 0) {
            problem(what + ": the byte after the body (at " + std::to_string(e.offset + e.length) +
                    ") is not zero");
        }
        ranges.push_back(kelvra::RangeOf(e));
        labels.push_back(std::move(what));
        return true;
    });
    uint64_t& freeBytes = facts.freeBytes;
    for (const auto& r : image.freeList) {
        std::string what = "free range " + std::to_string(r->offset) + "+" +
                           std::to_string(r->length) + " (" + show(r->name) + ")";
        freeBytes += r->length;
        if (!kelvra::InsideData(*r, dataSize)) {
            problem(what + ": passes the end of " + dataPath + " (" + std::to_string(dataSize) +
                    " bytes)");
            continue;
        }
        ranges.push_back(kelvra::RangeOf(*r));
        labels.push_back(std::move(what));
    }
    for (const auto& [later, earlier] : kelvra::FindMeetingRanges(ranges)) {
        problem(labels[later] + " overlaps " + labels[earlier]);
    }
    kelvra::CoveredBytes coverage;
    for (const auto& r : ranges) coverage.Add(r);
    coverage.Seal();
    facts.coveredBytes = coverage.Bytes();
    if (static_cast<uint64_t>(static_cast<int64_t>(image.header.fileCount)) != entries) {
        problem("the header's file count is " + std::to_string(image.header.fileCount) +
                " but the tree holds " + std::to_string(entries) + " entries");
    }
    CheckNames(image.root, "", show, problem);

    return facts;
}

}  // namespace pack
