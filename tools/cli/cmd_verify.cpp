// kelvra-pack verify: checks that a game's data archive is consistent - the
// index decodes, every body and free range lies inside the data file, none of
// them overlap, and the header's file count matches the tree.
#include <cstdio>

#include "platform/file.h"
#include "tools/check/pack_against.h"
#include "tools/check/pack_index.h"
#include "tools/check/pack_verify.h"
#include "tools/cli/commands.h"
#include "tools/common/pack_args.h"
#include "tools/common/pack_json.h"

namespace pack {
namespace {

const char kUsage[] =
    "usage: kelvra-pack verify [--codepage CP] [--json] GAME_DIR [--against BUILD]\n"
    "       kelvra-pack verify [--codepage CP] [--json] INDEX DATA\n"
    "\n"
    "Checks a game's data archive (GAME_DIR/data.kvh with data.kvf), or any\n"
    "index with its data file (an update.kvh/update.kvf pair, say):\n"
    "  - the index decodes cleanly and begins with \"KVH\";\n"
    "  - every entry and every free range lies inside the data file, its zero\n"
    "    byte included (offset + length + 1 <= size of the data file);\n"
    "  - the byte after each body is the zero byte;\n"
    "  - no two entries or free ranges overlap;\n"
    "  - the header's file count equals the number of entries in the tree;\n"
    "  - no folder holds two entries or subfolders whose names differ only in\n"
    "    letter case (the game would only ever find the first).\n"
    "With --against BUILD (a build folder: loose files and data/), the game is\n"
    "also compared with the build by content: every loose file of the build must\n"
    "be in GAME_DIR with the same bytes, every file of BUILD/data an archive\n"
    "entry with the same body; what is missing, extra or different is listed\n"
    "(the updater's own data.kvh, data.kvf and Version.ini are not loose files).\n"
    "Paths match ignoring letter case, as Windows and the updater find files: a\n"
    "file renamed only in case is the same file, and two files of GAME_DIR whose\n"
    "paths differ only in case are a problem.\n"
    "Prints every problem and exits 1, or prints a one-line summary and exits 0.\n"
    "--json prints one JSON document instead.\n"
    "Names in messages are converted from code page CP (default 936).\n"
    "\n"
    "Exit status: 0 consistent, 1 problems found or unreadable, 2 bad arguments.\n";

constexpr size_t kMaxReported = 50;

// The problems found, up to kMaxReported of them kept.
class ProblemReport {
  public:
    // Printed as found (a CI log sees them at once), or only collected for JSON.
    void Problem(const std::string& text) {
        if (!m_quiet && m_problems < kMaxReported) std::printf("problem: %s\n", text.c_str());
        if (m_problems++ < kMaxReported) m_texts.push_back(text);
    }
    size_t problems() const { return m_problems; }
    const std::vector<std::string>& texts() const { return m_texts; }
    void Quiet() { m_quiet = true; }

  private:
    size_t m_problems = 0;
    std::vector<std::string> m_texts;
    bool m_quiet = false;
};

int Run(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (!args.Parse(argv, {"--codepage", "--against"}, {"--json"}))
        return UsageError("verify", args.error());
    std::string indexPath, dataPath;
    if (args.positional().size() == 1) {
        indexPath = args.positional()[0] + "/data.kvh";
        dataPath = args.positional()[0] + "/data.kvf";
    } else if (args.positional().size() == 2) {
        indexPath = args.positional()[0];
        dataPath = args.positional()[1];
    } else {
        return UsageError("verify", "give GAME_DIR, or INDEX and DATA");
    }
    if (args.Has("--against") && args.positional().size() != 1) {
        return UsageError("verify", "--against compares a GAME_DIR with a build");
    }
    const bool json = args.Has("--json");
    unsigned codePage = 936;
    std::string error;
    if (!ParseCodePage(args, &codePage, &error)) return UsageError("verify", error);

    auto unreadable = [&](const std::string& text) {
        if (json) {
            std::fputs(JsonWriter()
                           .BeginObject()
                           .Key("ok")
                           .Bool(false)
                           .Key("problems")
                           .BeginArray()
                           .String(text)
                           .EndArray()
                           .EndObject()
                           .Text()
                           .c_str(),
                       stdout);
        } else {
            std::printf("problem: %s\n", text.c_str());
        }
        return 1;
    };
    LoadedIndex index;
    if (!LoadIndex(indexPath, &index, &error)) return unreadable(error);
    platform::File data;
    if (!data.Open(dataPath, platform::kRead)) {
        return unreadable(dataPath + ": cannot open: " + platform::ErrorText(data.LastErrorCode()));
    }
    const kelvra::IndexImage& image = index.image;
    ProblemReport check;
    if (json) check.Quiet();

    const ArchiveFacts facts = VerifyArchive(image, data, dataPath, codePage,
                                             [&](const std::string& text) { check.Problem(text); });
    const uint64_t entries = facts.entries, bodyBytes = facts.bodyBytes;
    const uint64_t freeBytes = facts.freeBytes, covered = facts.coveredBytes;
    const uint64_t dataSize = facts.dataSize;

    Differences differences;
    if (args.Has("--against")) {
        if (!CompareWithBuild(args.positional()[0], image, data, args.Value("--against"), codePage,
                              &differences, &error)) {
            check.Problem(error);
        }
        for (const auto& clash : differences.caseClashes) {
            check.Problem(clash + ": Windows, Wine and the updater find only one of them");
        }
        for (const auto& odd : differences.notFiles) check.Problem(odd);
        if (!json) {
            for (const auto& p : differences.missing) std::printf("missing: %s\n", p.c_str());
            for (const auto& p : differences.extra) std::printf("extra: %s\n", p.c_str());
            for (const auto& p : differences.different) std::printf("different: %s\n", p.c_str());
        }
    }
    const bool same = differences.empty();
    if (json) {
        JsonWriter j;
        auto list = [&j](const char* key, const std::vector<std::string>& items) {
            j.Key(key).BeginArray();
            for (const auto& s : items) j.String(s);
            j.EndArray();
        };
        auto paths = [&j](const char* key, const std::vector<std::string>& items) {
            j.Key(key).BeginArray();
            for (const auto& s : items) j.Path(s);
            j.EndArray();
        };
        j.BeginObject().Key("ok").Bool(check.problems() == 0 && same);
        j.Key("index").Path(indexPath).Key("version").Number(image.header.version);
        j.Key("entries").Number(entries).Key("body_bytes").Number(bodyBytes);
        j.Key("free_ranges").Number(image.freeList.size()).Key("free_bytes").Number(freeBytes);
        j.Key("lost_space").Number(image.lostSpace);
        j.Key("problem_count").Number(check.problems());
        list("problems", check.texts());
        if (args.Has("--against")) {
            j.Key("against").Path(args.Value("--against"));
            paths("missing", differences.missing);
            paths("extra", differences.extra);
            paths("different", differences.different);
        }
        std::fputs(j.EndObject().Text().c_str(), stdout);
        return check.problems() == 0 && same ? 0 : 1;
    }
    if (!same) {
        std::printf("%s differs from %s: %zu missing, %zu extra, %zu different\n",
                    args.positional()[0].c_str(), args.Value("--against").c_str(),
                    differences.missing.size(), differences.extra.size(),
                    differences.different.size());
        if (check.problems() == 0) return 1;
    }
    if (check.problems() > 0) {
        if (check.problems() > kMaxReported) {
            std::printf("... and %zu more\n", check.problems() - kMaxReported);
        }
        std::printf("%s: %zu problems\n", indexPath.c_str(), check.problems());
        return 1;
    }
    std::printf(
        "OK %s: version %u, %llu entries (%llu bytes), %zu free ranges (%llu bytes), lost-space "
        "total %u, %llu of %llu data bytes uncovered\n",
        indexPath.c_str(), image.header.version, static_cast<unsigned long long>(entries),
        static_cast<unsigned long long>(bodyBytes), image.freeList.size(),
        static_cast<unsigned long long>(freeBytes), image.lostSpace,
        static_cast<unsigned long long>(dataSize - covered),
        static_cast<unsigned long long>(dataSize));
    return 0;
}

const Command kCommand = {"verify", "check a game's data archive for consistency", kUsage, Run};

}  // namespace

const Command& VerifyCommand() {
    return kCommand;
}
}  // namespace pack
