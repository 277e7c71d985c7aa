// Merging an update archive into the game's archive, on fixtures written to a
// scratch folder: placement of the bodies, the new index, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "archive_fixture.h"
#include "dataarchive/data_archive.h"
#include "platform/codepage.h"
#include "platform/step_barrier.h"

namespace kelvra {
namespace {

using test::ArchiveBuilder;
using test::LoadedArchive;
using test::LoadGame;
using testsupport::Exists;
using testsupport::ReadBytes;
using testsupport::ScratchFolder;

struct MergeRun {
    bool ok = false;
    std::vector<StatusText> reported;
    ArchiveReport report;
};

MergeRun Merge(const ScratchFolder& dir) {
    MergeRun run;
    CDataArchive archive(dir.path(), [&](const StatusText& s) { run.reported.push_back(s); });
    run.ok = archive.MergeUpdate().IsOk();
    run.report = archive.Report();
    return run;
}

TEST(Merge, BodiesGoIntoTheSmallestSufficientRangeOrAtTheEnd) {
    ScratchFolder dir;
    ArchiveBuilder game;
    game.Add("keep.dat", "keep");
    const uint64_t ten = game.AddFree(10).offset;
    const uint64_t hundred = game.AddFree(100).offset;
    const uint64_t fifty = game.AddFree(50).offset;
    game.WriteGame(dir.path());
    const size_t oldLength = game.data().size();

    ArchiveBuilder update;
    update.Add("forty.dat", std::string(40, 'F'));
    update.Add("big.dat", std::string(200, 'B'));
    update.WriteUpdate(dir.path());

    MergeRun run = Merge(dir);
    ASSERT_TRUE(run.ok);
    EXPECT_TRUE(run.reported.empty());
    LoadedArchive after = LoadGame(dir.path());
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_EQ(after.Find("forty.dat")->offset, fifty);
    EXPECT_EQ(after.Body("forty.dat"), std::string(40, 'F'));
    EXPECT_EQ(after.data[fifty + 40], 0);                 // the body's zero byte
    EXPECT_EQ(after.Find("big.dat")->offset, oldLength);  // appended right after the last byte
    EXPECT_EQ(after.data.size(), oldLength + 201);
    EXPECT_EQ(after.data.back(), 0);
    EXPECT_EQ(after.Body("keep.dat"), "keep");

    // The list as read (10, 50, 100) less the range of 50, plus its remainder.
    ASSERT_EQ(after.image.freeList.size(), 3u);
    EXPECT_EQ(after.image.freeList[0]->offset, ten);
    EXPECT_EQ(after.image.freeList[1]->offset, hundred);
    EXPECT_EQ(after.image.freeList[2]->name, "rest space");
    EXPECT_EQ(after.image.freeList[2]->offset, fifty + 41);
    EXPECT_EQ(after.image.freeList[2]->length, 9u);

    EXPECT_EQ(run.report.merged, 2u);
    EXPECT_EQ(run.report.intoFreeRanges, 1u);
    EXPECT_EQ(run.report.appended, 1u);
    EXPECT_EQ(run.report.bytesAppended, 200u);
    EXPECT_FALSE(Exists(dir / "update.kvh"));
    EXPECT_FALSE(Exists(dir / "update.kvf"));
    EXPECT_FALSE(Exists(dir / "update.log"));
}

TEST(Merge, ReplacedEntriesMoveToTheEndAndHeaderComesFromTheUpdate) {
    ScratchFolder dir;
    ArchiveBuilder game;
    game.image().header.version = 4;
    game.image().header.reserved.fill(0xEE);
    game.Add("Tables\\Goods.dat", "old goods");
    game.Add("Tables\\Items.dat", "items");
    game.Add("Tables\\Zero.dat", "");
    game.Add("Maps\\m1.map", "m1");
    game.SetFileCount(10);  // kept by arithmetic, not recounted
    game.WriteGame(dir.path());

    ArchiveBuilder update;
    update.image().header.version = 5;
    update.Add("tables\\goods.dat", "new goods!");  // another case: the same entry
    update.Add("Tables\\Zero.dat", "z");
    update.Add("Sounds\\Deep\\s.wav", "sound");
    update.SetFileCount(7);  // the header as stored, not the tree's 3
    update.WriteUpdate(dir.path());

    MergeRun run = Merge(dir);
    ASSERT_TRUE(run.ok);
    LoadedArchive after = LoadGame(dir.path());
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_EQ(after.image.header.version, 5u);
    EXPECT_EQ(after.image.header.reserved, update.image().header.reserved);
    EXPECT_EQ(after.image.header.fileCount, 10 - 2 + 7);

    const ArchiveFolder& tables = *after.image.root.subfolders[0];
    ASSERT_EQ(tables.files.size(), 3u);
    EXPECT_EQ(tables.files[0]->name, "Items.dat");
    EXPECT_EQ(tables.files[1]->name, "goods.dat");  // the update's name, at the end
    EXPECT_EQ(tables.files[2]->name, "Zero.dat");
    EXPECT_EQ(after.Body("Tables\\goods.dat"), "new goods!");
    EXPECT_EQ(after.Body("Tables\\Zero.dat"), "z");
    ASSERT_EQ(after.image.root.subfolders.size(), 3u);
    EXPECT_EQ(after.image.root.subfolders[2]->name, "Sounds");
    EXPECT_EQ(after.Body("Sounds\\Deep\\s.wav"), "sound");
    EXPECT_EQ(run.report.replaced, 2u);

    // The game has no free range, and the old goods' range (9) is not free
    // before the new index is in place: every body is appended. The range
    // then joins the list; the empty entry freed nothing.
    const uint64_t end = game.data().size();
    EXPECT_EQ(after.Find("Tables\\goods.dat")->offset, end);
    EXPECT_EQ(after.Find("Tables\\Zero.dat")->offset, end + 11);
    EXPECT_EQ(after.Find("Sounds\\Deep\\s.wav")->offset, end + 13);
    ASSERT_EQ(after.image.freeList.size(), 1u);
    EXPECT_EQ(after.image.freeList[0]->name, "Goods.dat");
    EXPECT_EQ(after.image.freeList[0]->offset, game.image().root.subfolders[0]->files[0]->offset);
    EXPECT_EQ(after.image.freeList[0]->length, 9u);
}

// Copy-on-write: the index on disk refers to the replaced body until the new
// index is in place, so the same merge never writes into it; the next one may.
TEST(Merge, AReplacedRangeIsFreeOnlyForLaterMerges) {
    ScratchFolder dir;
    ArchiveBuilder game;
    const uint64_t oldOffset = game.Add("a.dat", "0123456789").offset;
    game.AddFree(3, "small");
    game.WriteGame(dir.path());
    ArchiveBuilder update;
    update.Add("a.dat", "ABCDEFGHIJ");
    update.Add("b.dat", "");  // an empty body still takes its zero byte
    update.WriteUpdate(dir.path());
    ASSERT_TRUE(Merge(dir).ok);
    LoadedArchive after = LoadGame(dir.path());
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_EQ(after.Find("a.dat")->offset, 15u);  // appended: its old range is not free yet
    EXPECT_EQ(after.Body("a.dat"), "ABCDEFGHIJ");
    EXPECT_EQ(after.Find("b.dat")->offset, 11u);  // the small range read from the index
    EXPECT_EQ(after.data.size(), 26u);
    EXPECT_EQ(std::string(after.data.begin(), after.data.begin() + 10), "0123456789");
    // The list: the rest of the small range, then the replaced range.
    ASSERT_EQ(after.image.freeList.size(), 2u);
    EXPECT_EQ(after.image.freeList[0]->name, "rest space");
    EXPECT_EQ(after.image.freeList[0]->offset, 12u);
    EXPECT_EQ(after.image.freeList[0]->length, 2u);
    EXPECT_EQ(after.image.freeList[1]->name, "a.dat");
    EXPECT_EQ(after.image.freeList[1]->offset, oldOffset);
    EXPECT_EQ(after.image.freeList[1]->length, 10u);

    ArchiveBuilder next;
    next.Add("c.dat", "klmnopqrst");
    next.WriteUpdate(dir.path());
    ASSERT_TRUE(Merge(dir).ok);
    LoadedArchive later = LoadGame(dir.path());
    EXPECT_EQ(later.Find("c.dat")->offset, oldOffset);
    EXPECT_EQ(later.Body("c.dat"), "klmnopqrst");
    EXPECT_EQ(later.Body("a.dat"), "ABCDEFGHIJ");
}

TEST(Merge, AnEmptyUpdateStillRewritesTheIndexAndRemovesTheUpdate) {
    ScratchFolder dir;
    ArchiveBuilder game;
    game.Add("a.dat", "a");
    game.WriteGame(dir.path());
    ArchiveBuilder update;
    update.image().header.version = 9;
    update.WriteUpdate(dir.path());
    ASSERT_TRUE(Merge(dir).ok);
    LoadedArchive after = LoadGame(dir.path());
    EXPECT_EQ(after.image.header.version, 9u);
    EXPECT_EQ(after.image.header.fileCount, 1);
    EXPECT_FALSE(Exists(dir / "update.kvh"));
}

TEST(Merge, BodiesLargerThanTheCopyBufferArriveWhole) {
    ScratchFolder dir;
    ArchiveBuilder game;
    game.Add("a.dat", "a");
    game.WriteGame(dir.path());
    std::string big(CDataArchive::kCopyBufferSize * 2 + 3, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    std::string exact(CDataArchive::kCopyBufferSize, 'e');
    ArchiveBuilder update;
    update.Add("big.dat", big);
    update.Add("exact.dat", exact);
    update.WriteUpdate(dir.path());
    ASSERT_TRUE(Merge(dir).ok);
    LoadedArchive after = LoadGame(dir.path());
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_TRUE(after.Body("big.dat") == big);
    EXPECT_TRUE(after.Body("exact.dat") == exact);
    EXPECT_EQ(after.data.size(), 2 + big.size() + 1 + exact.size() + 1);
}

// Bodies that lie side by side in update.kvf come in with one read, in the
// order of update.kvf rather than the order of the merge; each still lands
// whole at its own place with a zero byte of its own, whatever byte separates
// it from the next one in update.kvf, and two entries may share one body.
TEST(Merge, BodiesReadTogetherArriveWholeWithTheirOwnZeroByte) {
    ScratchFolder dir;
    ArchiveBuilder game;
    game.Add("a.dat", "old a");
    game.AddFree(3);
    game.WriteGame(dir.path());
    std::map<std::string, std::string> expected = {{"a.dat", "new a"}};
    ArchiveBuilder update;
    update.Add("sub\\first.dat", "in a folder, so merged after the root's files");
    // Near the copy buffer's size: the bodies around it need reads of their own.
    std::string large(CDataArchive::kCopyBufferSize - 2, 'L');
    update.Add("sub\\large.dat", large);
    update.Add("a.dat", "new a");
    update.Add("tiny.dat", "t");  // fits the free range of 3
    update.Add("empty.dat", "");
    update.Add("zeta.dat", "last of the root's files");
    // Shares the body of a.dat in update.kvf.
    ArchiveEntry& shared = update.Add("shared.dat", "");
    shared.offset = update.image().root.files.front()->offset;
    shared.length = 5;
    expected.insert({{"sub\\first.dat", "in a folder, so merged after the root's files"},
                     {"sub\\large.dat", large},
                     {"tiny.dat", "t"},
                     {"empty.dat", ""},
                     {"zeta.dat", "last of the root's files"},
                     {"shared.dat", "new a"}});
    // Separators that are not zero: the merge writes the zero bytes itself.
    std::vector<uint8_t>& kvf = update.data();
    for (uint8_t& byte : kvf) {
        if (byte == 0) byte = 0xFF;
    }
    update.WriteUpdate(dir.path());
    ASSERT_TRUE(Merge(dir).ok);
    LoadedArchive after = LoadGame(dir.path());
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_TRUE(after.Bodies() == expected);
    std::function<void(const ArchiveFolder&)> zeroBytes = [&](const ArchiveFolder& folder) {
        for (const auto& f : folder.files) {
            EXPECT_EQ(after.data.at(f->offset + f->length), 0) << f->name;
        }
        for (const auto& sub : folder.subfolders) zeroBytes(*sub);
    };
    zeroBytes(after.image.root);
}

// Appended bodies lie side by side in data.kvf in the order of the merge,
// whatever order update.kvf holds them in: they are gathered in the order of
// their places, each read from where it lies (neighbours in update.kvf with
// one read), and still arrive whole with a zero byte of their own. A body
// larger than what one write takes, and runs that fill the buffer, end a
// gathering and start the next.
TEST(Merge, AppendedBodiesArriveInPlaceOrderWhateverTheOrderOfUpdateKvf) {
    ScratchFolder dir;
    ArchiveBuilder game;
    game.Add("a.dat", "a");
    game.WriteGame(dir.path());
    ArchiveBuilder update;
    std::map<std::string, std::string> expected = {{"a.dat", "a"}};
    // In update.kvf first, merged last (the subfolder comes after the root's files).
    auto add = [&](const std::string& path, const std::string& body) {
        expected[path] = body;
        return &update.Add(path, body);
    };
    const ArchiveEntry* first = add("sub\\first in kvf.dat", "merged after every file of the root");
    add("one.dat", "1");
    add("two.dat", "22");  // follows one.dat in update.kvf as well: one read
    const std::string half(CDataArchive::kCopyBufferSize / 2, 'h');
    add("half.dat", half);
    add("half again.dat", half);  // the two halves do not fit one write together
    const std::string big(CDataArchive::kCopyBufferSize + 7, 'B');
    add("big.dat", big);  // more than one write takes: copied on its own
    add("after big.dat", "x");
    // Shares the body of sub\first in kvf.dat, which lies before it in update.kvf.
    ArchiveEntry* shared = add("shared.dat", "");
    shared->offset = first->offset;
    shared->length = first->length;
    expected["shared.dat"] = expected["sub\\first in kvf.dat"];
    for (uint8_t& byte : update.data()) {
        if (byte == 0) byte = 0xFF;  // separators that are not zero
    }
    update.WriteUpdate(dir.path());
    ASSERT_TRUE(Merge(dir).ok);
    LoadedArchive after = LoadGame(dir.path());
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_TRUE(after.Bodies() == expected);
    // Placed one after the other in the order of the merge.
    uint64_t at = 2;
    for (const char* path : {"one.dat", "two.dat", "half.dat", "half again.dat", "big.dat",
                             "after big.dat", "shared.dat", "sub\\first in kvf.dat"}) {
        const ArchiveEntry* e = after.Find(path);
        ASSERT_NE(e, nullptr) << path;
        EXPECT_EQ(e->offset, at) << path;
        EXPECT_EQ(after.data.at(e->offset + e->length), 0) << path;
        at = e->offset + e->length + 1;
    }
    EXPECT_EQ(after.data.size(), at);
}

// A merge reuses the memory of data.kvh, once decoded, for its body copies
// and the new index, when the index is large enough: every body still arrives
// whole with its zero byte, and the new index (larger than the old one, as the
// replaced entries' ranges join the free list) describes them all.
TEST(Merge, BodiesAndTheNewIndexArriveWholeWhateverTheSizeOfTheOldIndex) {
    const size_t gameEntries[] = {3, 2000, 2400};  // data.kvh of ~0.7 KB, ~440 KB, ~530 KB
    for (size_t count : gameEntries) {
        ScratchFolder dir;
        ArchiveBuilder game;
        std::map<std::string, std::string> expected;
        for (size_t i = 0; i < count; ++i) {
            // Long names make a large index out of few bodies.
            std::string path = "Tables\\" + std::to_string(i) + std::string(190, 'n') + ".dat";
            std::string body = "game body " + std::to_string(i);
            game.Add(path, body);
            expected[path] = body;
        }
        game.WriteGame(dir.path());
        ArchiveBuilder update;
        for (size_t i = 0; i < count; i += 2) {  // every other entry replaced
            std::string path = "Tables\\" + std::to_string(i) + std::string(190, 'n') + ".dat";
            std::string body = "new body " + std::to_string(i * 7);
            update.Add(path, body);
            expected[path] = body;
        }
        std::string large(CDataArchive::kCopyBufferSize + 5, '\0');
        for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('A' + i % 23);
        update.Add("large.dat", large);
        expected["large.dat"] = large;
        for (uint8_t& byte : update.data()) {
            if (byte == 0) byte = 0xFF;  // the merge writes the zero bytes itself
        }
        update.WriteUpdate(dir.path());
        const size_t oldIndex = ReadBytes(dir / "data.kvh").size();

        ASSERT_TRUE(Merge(dir).ok) << count;
        LoadedArchive after = LoadGame(dir.path());
        ASSERT_TRUE(after.ok()) << count << ": " << after.error;
        EXPECT_TRUE(after.Bodies() == expected) << count;
        EXPECT_GT(ReadBytes(dir / "data.kvh").size(), oldIndex) << count;
        std::function<void(const ArchiveFolder&)> zeroBytes = [&](const ArchiveFolder& folder) {
            for (const auto& f : folder.files) {
                EXPECT_EQ(after.data.at(f->offset + f->length), 0) << count << ": " << f->name;
            }
            for (const auto& sub : folder.subfolders) zeroBytes(*sub);
        };
        zeroBytes(after.image.root);
    }
}

// A caller that merges step after step keeps the index's memory and leaves
// the flushes to its barrier: the same archive, byte for byte, as merges that
// each start afresh, whatever the memory held from the step before.
TEST(Merge, MemoryKeptFromOneMergeToTheNextMakesTheSameArchive) {
    ScratchFolder fresh, kept;
    ArchiveBuilder game;
    for (int i = 0; i < 300; ++i) game.Add("t\\" + std::to_string(i) + std::string(60, 'n'), "g");
    game.WriteGame(fresh.path());
    game.WriteGame(kept.path());
    IndexMemory memory;
    platform::StepBarrier barrier;
    // A large step, a small one, and one that replaces and adds.
    const int steps[][2] = {{0, 200}, {0, 3}, {100, 400}};
    for (const auto& step : steps) {
        ArchiveBuilder update;
        for (int i = step[0]; i < step[1]; ++i)
            update.Add("t\\" + std::to_string(i) + std::string(i % 2 ? 120 : 5, 'u'),
                       "u" + std::to_string(i));
        update.WriteUpdate(fresh.path());
        update.WriteUpdate(kept.path());
        ASSERT_TRUE(Merge(fresh).ok);
        CDataArchive archive(kept.path());
        archive.ShareIndexMemory(&memory);
        archive.LeaveBarrierToCaller(&barrier);
        ASSERT_TRUE(archive.MergeUpdate().IsOk()) << archive.LastError();
        ASSERT_TRUE(barrier.Pass(kept.path()));
        ASSERT_TRUE(archive.CommitIndex().IsOk());
        EXPECT_FALSE(Exists(kept / "update.kvf"));
        EXPECT_EQ(ReadBytes(kept / "data.kvh"), ReadBytes(fresh / "data.kvh")) << step[1];
        EXPECT_EQ(ReadBytes(kept / "data.kvf"), ReadBytes(fresh / "data.kvf")) << step[1];
    }
}

// An index a little longer after each step stays in the memory the first
// step took: memory taken anew costs a page fault per page again.
TEST(Merge, AnIndexThatGrowsALittleKeepsItsMemory) {
    ScratchFolder dir;
    ArchiveBuilder game;
    for (int i = 0; i < 2000; ++i) game.Add("t\\" + std::to_string(i), "g");
    game.WriteGame(dir.path());
    IndexMemory memory;
    const uint8_t* first = nullptr;
    for (int step = 0; step < 6; ++step) {
        ArchiveBuilder update;
        for (int i = 0; i < 10; ++i) update.Add("n\\" + std::to_string(step * 10 + i), "u");
        update.WriteUpdate(dir.path());
        CDataArchive archive(dir.path());
        archive.ShareIndexMemory(&memory);
        ASSERT_TRUE(archive.MergeUpdate().IsOk()) << archive.LastError();
        if (step == 0) first = memory.Bytes().data();
        EXPECT_EQ(memory.Bytes().data(), first) << "step " << step;
    }
}

// Each failure names its code, and every file stays exactly as it was.
struct FailureCase {
    const char* what;
    std::function<void(const ScratchFolder&)> spoil;
    unsigned stringId;
    const char* code;
};

TEST(Merge, FailuresReportTheirCodeAndChangeNoFile) {
    auto remove = [](const char* name) {
        return [name](const ScratchFolder& d) { std::filesystem::remove(d / name); };
    };
    auto overwrite = [](const char* name, std::vector<uint8_t> bytes) {
        return [name, bytes](const ScratchFolder& d) { testsupport::WriteFile(d / name, bytes); };
    };
    auto patch = [](const char* name, size_t at, uint8_t value) {
        return [name, at, value](const ScratchFolder& d) {
            std::vector<uint8_t> bytes = ReadBytes(d / name);
            bytes.at(at) = value;
            testsupport::WriteFile(d / name, bytes);
        };
    };
    auto truncate = [](const char* name, size_t drop) {
        return [name, drop](const ScratchFolder& d) {
            std::vector<uint8_t> bytes = ReadBytes(d / name);
            bytes.resize(bytes.size() - drop);
            testsupport::WriteFile(d / name, bytes);
        };
    };
    const std::vector<FailureCase> cases = {
        {"no data.kvh", remove("data.kvh"), IDS_BAD_INSTALL, "c103"},
        {"no update.kvh", remove("update.kvh"), IDS_BAD_INSTALL, "c104"},
        {"data.kvh magic kvh", patch("data.kvh", 0, 'k'), IDS_BAD_INSTALL, "c105"},
        {"data.kvh cut short", truncate("data.kvh", 30), IDS_BAD_INSTALL, "c105"},
        {"data.kvh name length 0", patch("data.kvh", 51, 0), IDS_BAD_INSTALL, "c105"},
        {"data.kvh empty", overwrite("data.kvh", {}), IDS_BAD_INSTALL, "c105"},
        {"update.kvh magic", patch("update.kvh", 2, 'X'), IDS_BAD_INSTALL, "c106"},
        {"update.kvh cut inside its tree", truncate("update.kvh", 10), IDS_BAD_INSTALL, "c106"},
        {"update.kvh name length 257", patch("update.kvh", 52, 1), IDS_BAD_INSTALL, "c106"},
        {"no update.kvf", remove("update.kvf"), IDS_UPDATE_FILES_FAILED, "c107"},
        {"update.kvf shorter than its bodies", truncate("update.kvf", 3), IDS_UPDATE_FILES_FAILED,
         "c107"},
        {"no data.kvf", remove("data.kvf"), IDS_UPDATE_FILES_FAILED, "c107"},
        // The entry the update replaces counts: the index on disk names it
        // until the new one is in place.
        {"data.kvf cut inside an entry", truncate("data.kvf", 5), IDS_BAD_INSTALL, "c105"},
    };
    const char* files[] = {"data.kvh", "data.kvf", "update.kvh", "update.kvf", "update.log"};
    for (const auto& c : cases) {
        ScratchFolder dir;
        ArchiveBuilder game;
        game.Add("Tables\\Goods.dat", "goods");
        game.AddFree(3);
        game.WriteGame(dir.path());
        ArchiveBuilder update;
        update.Add("Tables\\Goods.dat", "abc");
        update.Add("new.dat", "new body");
        update.WriteUpdate(dir.path());
        c.spoil(dir);
        std::map<std::string, std::vector<uint8_t>> before;
        for (const char* f : files) {
            if (Exists(dir / f)) before[f] = ReadBytes(dir / f);
        }

        MergeRun run = Merge(dir);
        EXPECT_FALSE(run.ok) << c.what;
        ASSERT_EQ(run.reported.size(), 1u) << c.what;
        EXPECT_EQ(run.reported[0].stringId, c.stringId) << c.what;
        EXPECT_EQ(run.reported[0].code, c.code) << c.what;
        for (const char* f : files) {
            EXPECT_EQ(Exists(dir / f), before.count(f) == 1) << c.what << ": " << f;
            if (before.count(f)) {
                EXPECT_TRUE(ReadBytes(dir / f) == before[f]) << c.what << ": " << f;
            }
        }
        EXPECT_EQ(testsupport::ListFolder(dir.path()).size(), before.size()) << c.what;
    }
}

// A data file cut short (a copy that stopped): a body appended at its end
// would land inside the entry it lost, which would then read the new body.
// A failure's detail names archive paths as text for the log and the
// terminal: the code page's bytes as UTF-8, and a control byte (a name may
// carry a terminal escape) as \xNN, never the raw bytes.
TEST(Merge, FailureDetailsShowArchivePathsAsText) {
    std::string name;
    ASSERT_TRUE(platform::Utf8ToCodePage("数据\x1b[2J.dat", kArchiveCodePage, &name));
    const std::string shown = "数据\\x1B[2J.dat";
    struct Case {
        const char* what;
        bool cutGameData;  // else update.kvf
    };
    for (const Case& c : {Case{"data.kvf shorter than its index", true},
                          Case{"a body past the end of update.kvf", false}}) {
        ScratchFolder dir;
        ArchiveBuilder game;
        game.Add("t\\" + name, "game body");
        game.WriteGame(dir.path());
        ArchiveBuilder update;
        update.Add("t\\" + name, "the update's body");
        update.WriteUpdate(dir.path());
        const char* cut = c.cutGameData ? "data.kvf" : "update.kvf";
        std::vector<uint8_t> bytes = ReadBytes(dir / cut);
        bytes.resize(bytes.size() - 4);
        testsupport::WriteFile(dir / cut, bytes);

        CDataArchive archive(dir.path());
        ASSERT_FALSE(archive.MergeUpdate().IsOk()) << c.what;
        const std::string detail = archive.LastError();
        EXPECT_NE(detail.find(shown), std::string::npos) << c.what << ": " << detail;
        EXPECT_EQ(detail.find('\x1b'), std::string::npos) << c.what;
        EXPECT_EQ(detail.find(name), std::string::npos) << c.what;
    }
}

TEST(Merge, ADataFileShorterThanItsIndexIsRefusedBeforeAnythingIsWritten) {
    for (size_t cut : {size_t{1}, size_t{4}, size_t{12}}) {
        ScratchFolder dir;
        ArchiveBuilder game;
        game.Add("Tables\\Goods.dat", "goods");
        game.Add("Voice\\keep.ogg", "twelve bytes");
        game.WriteGame(dir.path());
        std::vector<uint8_t> data = ReadBytes(dir / "data.kvf");
        data.resize(data.size() - cut);
        testsupport::WriteFile(dir / "data.kvf", data);
        const std::vector<uint8_t> index = ReadBytes(dir / "data.kvh");
        ArchiveBuilder update;
        update.Add("Tables\\Goods.dat", "NEWBODY!");
        update.Add("new.dat", "NEWBODY!");
        update.WriteUpdate(dir.path());

        MergeRun run = Merge(dir);
        EXPECT_FALSE(run.ok) << cut;
        ASSERT_EQ(run.reported.size(), 1u) << cut;
        EXPECT_EQ(run.reported[0].stringId, IDS_BAD_INSTALL);
        EXPECT_EQ(run.reported[0].code, std::string("c105"));
        EXPECT_TRUE(ReadBytes(dir / "data.kvf") == data) << cut;
        EXPECT_TRUE(ReadBytes(dir / "data.kvh") == index) << cut;
        EXPECT_TRUE(Exists(dir / "update.kvh") && Exists(dir / "update.kvf")) << cut;
    }
}

TEST(Merge, StatusTextIsTheStringWithTheCodeAppended) {
    ScratchFolder dir;
    CDataArchive archive(dir.path());  // no sink: the status is still kept
    EXPECT_FALSE(archive.MergeUpdate().IsOk());
    EXPECT_EQ(archive.LastStatus().Text(), "Kelvra没有正常安装.c103");
    EXPECT_FALSE(archive.LastError().empty());
}

// Each operation's Status is the row of the failure table it failed with and
// the detail that names the file: for a merge the same row its sink was told,
// for the finish's halves a row of their own and nothing told to the sink.
TEST(Merge, OperationsReturnTheirRowAndTheDetail) {
    const struct {
        const char* what;
        const char* spoiled;  // removed, or its magic patched when `patch`
        bool patch;
        bool finish;  // ApplyDeleteList instead of MergeUpdate
        Failure row;
        const char* detailStart;
    } cases[] = {
        {"merge, no data.kvh", "data.kvh", false, false, Failure::kIndexUnreadable, "cannot open "},
        {"merge, no update.kvh", "update.kvh", false, false, Failure::kUpdateIndexUnreadable,
         "cannot open "},
        {"merge, no update.kvf", "update.kvf", false, false, Failure::kBodyCopyFailed,
         "cannot open "},
        {"merge, update.kvh without its mark", "update.kvh", true, false,
         Failure::kUpdateIndexDamaged, ""},
        {"finish, no data.kvh", "data.kvh", false, true, Failure::kIndexUnreadable, "cannot open "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        ArchiveBuilder game;
        game.Add("Tables\\Goods.dat", "goods");
        game.WriteGame(dir.path());
        ArchiveBuilder update;
        update.Add("new.dat", "new body");
        update.WriteUpdate(dir.path());
        if (c.patch) {
            std::vector<uint8_t> bytes = ReadBytes(dir / c.spoiled);
            bytes.at(2) = 'X';
            testsupport::WriteFile(dir / c.spoiled, bytes);
        } else {
            std::filesystem::remove(dir / c.spoiled);
        }
        std::vector<StatusText> reported;
        CDataArchive archive(dir.path(), [&](const StatusText& s) { reported.push_back(s); });
        const Status status = c.finish ? archive.ApplyDeleteList() : archive.MergeUpdate();
        ASSERT_FALSE(status.IsOk());
        EXPECT_EQ(status.Code(), c.row);
        EXPECT_EQ(status.Detail(), archive.LastError());
        EXPECT_EQ(status.Detail().rfind(c.detailStart, 0), 0u) << status.Detail();
        EXPECT_NE(status.Detail().find(c.spoiled), std::string::npos) << status.Detail();
        if (c.finish) {
            EXPECT_TRUE(reported.empty());
        } else {
            ASSERT_EQ(reported.size(), 1u);
            EXPECT_EQ(reported[0].Text(), status.Text().Text());
        }
    }
}

}  // namespace
}  // namespace kelvra
