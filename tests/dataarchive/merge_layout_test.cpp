// Where a merge puts the bodies. On a clean index the layout is exactly the
// allocation rule, checked against a plain reference (a linear scan of the
// free list, the replaced ranges appended after the remainders). On a damaged
// index no body is written over bytes an entry covers.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "archive_fixture.h"
#include "dataarchive/data_archive.h"
#include "dataarchive/free_space.h"

namespace kelvra {
namespace {

using test::ArchiveBuilder;
using test::LoadedArchive;
using test::LoadGame;
using testsupport::ReadBytes;
using testsupport::ScratchFolder;

std::unique_ptr<ArchiveFolder> CopyFolder(const ArchiveFolder& from) {
    auto to = std::make_unique<ArchiveFolder>();
    to->name = from.name;
    for (const auto& f : from.files) to->files.push_back(std::make_unique<ArchiveEntry>(*f));
    for (const auto& s : from.subfolders) to->subfolders.push_back(CopyFolder(*s));
    return to;
}

// The merge as the rule states it, written plainly: the index it gives.
std::vector<uint8_t> ReferenceIndex(const IndexImage& game, const IndexImage& update,
                                    uint64_t dataSize) {
    std::unique_ptr<ArchiveFolder> root = CopyFolder(game.root);
    FreeList list;
    for (const auto& r : game.freeList) InsertByLength(list, std::make_unique<ArchiveEntry>(*r));
    int32_t count = game.header.fileCount;

    std::vector<std::pair<std::string, ArchiveEntry>> pending;
    FreeList freed;
    std::function<void(const ArchiveFolder&, const std::string&)> collect =
        [&](const ArchiveFolder& folder, const std::string& prefix) {
            for (const auto& f : folder.files) {
                std::string path = prefix.empty() ? f->name : prefix + "\\" + f->name;
                if (auto old = UnlinkEntry(*root, path)) {
                    --count;
                    if (old->length != 0) freed.push_back(std::move(old));
                }
                pending.emplace_back(path, *f);
            }
            for (const auto& s : folder.subfolders) {
                collect(*s, prefix.empty() ? s->name : prefix + "\\" + s->name);
            }
        };
    collect(update.root, "");
    uint64_t end = dataSize;
    for (auto& [path, entry] : pending) {
        uint64_t offset = 0;
        if (!AllocateFrom(list, entry.length, &offset)) {
            offset = end;
            end += uint64_t{entry.length} + 1;
        }
        entry.offset = offset;
        InsertEntryAt(*root, path, std::make_unique<ArchiveEntry>(entry));
    }
    for (auto& r : freed) list.push_back(std::move(r));

    IndexHeader header = update.header;
    header.fileCount = count + update.header.fileCount;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(EncodeIndex(header, *root, list, game.lostSpace, &bytes));
    return bytes;
}

struct PathName {
    std::vector<std::string> folders;
    std::string name;
    std::string Path() const {
        std::string p;
        for (const auto& f : folders) p += f + "\\";
        return p + name;
    }
};

std::string RandomBody(std::mt19937& rng, uint32_t most) {
    std::string body(std::uniform_int_distribution<uint32_t>(0, most)(rng), '\0');
    for (char& c : body) c = static_cast<char>('a' + rng() % 26);
    return body;
}

TEST(MergeLayout, CleanIndexesGiveTheReferenceLayout) {
    const std::vector<std::string> folders = {"maps", "Sound", "\xBB\x5C\xD7\xD3", "ui"};
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        ScratchFolder dir;
        ArchiveBuilder game;
        std::vector<PathName> paths;
        std::map<std::string, std::string> expected;  // path -> body
        const int entries = 1 + static_cast<int>(rng() % 30);
        for (int i = 0; i < entries; ++i) {
            if (rng() % 3 == 0) game.AddFree(rng() % 70, "old" + std::to_string(i));
            PathName p{{}, "f" + std::to_string(i) + ".dat"};
            if (rng() % 4 != 0) p.folders.push_back(folders[rng() % folders.size()]);
            std::string body = RandomBody(rng, 60);
            game.AddIn(p.folders, p.name, body);
            paths.push_back(p);
            expected[p.Path()] = body;
        }
        if (rng() % 2) game.AddFree(rng() % 200);
        game.WriteGame(dir.path());
        const IndexImage gameImage = [&] {
            IndexImage copy;
            EXPECT_TRUE(DecodeIndex(ReadBytes(dir / "data.kvh"), &copy));
            return copy;
        }();

        ArchiveBuilder update;
        update.image().header.version = 7;
        std::set<std::string> named;
        const int files = static_cast<int>(rng() % 25);
        for (int i = 0; i < files; ++i) {
            PathName p = rng() % 2 ? paths[rng() % paths.size()]
                                   : PathName{{folders[rng() % folders.size()], "new"},
                                              "n" + std::to_string(i) + ".dat"};
            if (!named.insert(p.Path()).second) continue;
            std::string body = RandomBody(rng, 90);
            update.AddIn(p.folders, p.name, body);
            expected[p.Path()] = body;
        }
        update.WriteUpdate(dir.path());
        IndexImage updateImage;
        ASSERT_TRUE(DecodeUpdateIndex(ReadBytes(dir / "update.kvh"), &updateImage));
        const std::vector<uint8_t> reference =
            ReferenceIndex(gameImage, updateImage, game.data().size());

        CDataArchive archive(dir.path());
        ASSERT_TRUE(archive.MergeUpdate().IsOk()) << "seed " << seed << ": " << archive.LastError();
        EXPECT_EQ(archive.Report().unsafeFreeRangesDropped, 0u) << "seed " << seed;
        ASSERT_TRUE(ReadBytes(dir / "data.kvh") == reference) << "seed " << seed;
        LoadedArchive after = LoadGame(dir.path());
        ASSERT_TRUE(after.ok()) << "seed " << seed << ": " << after.error;
        EXPECT_TRUE(after.Bodies() == expected) << "seed " << seed;
    }
}

// --- damaged game indexes ----------------------------------------------------

std::unique_ptr<ArchiveEntry> Record(uint64_t offset, uint32_t length) {
    auto r = std::make_unique<ArchiveEntry>();
    r->name = "bad";
    r->offset = offset;
    r->length = length;
    return r;
}

struct DamageCase {
    const char* what;
    // Adds to the game (built with keep.dat and a.dat) and the update.
    std::function<void(ArchiveBuilder& game, ArchiveBuilder& update)> make;
    size_t dropped;
};

// Every byte of data.kvf that an entry of the index on disk covered before the
// merge still holds what it held: the merge wrote none of them.
void ExpectOldBodiesUntouched(const IndexImage& before, const std::vector<uint8_t>& oldData,
                              const std::vector<uint8_t>& newData, const std::string& what) {
    std::function<void(const ArchiveFolder&)> walk = [&](const ArchiveFolder& folder) {
        for (const auto& f : folder.files) {
            for (uint64_t at = f->offset; at < f->offset + f->length + 1 && at < oldData.size();
                 ++at) {
                if (newData.at(at) != oldData[at]) {
                    ADD_FAILURE() << what << ": byte " << at << " of " << f->name << " was written";
                    return;
                }
            }
        }
        for (const auto& s : folder.subfolders) walk(*s);
    };
    walk(before.root);
}

// The free list on disk lies inside data.kvf and meets no entry and no other
// free range (compared pair by pair, as plainly as can be).
void ExpectSoundFreeList(const LoadedArchive& archive, const std::string& what) {
    std::vector<std::pair<uint64_t, uint64_t>> entries;
    std::function<void(const ArchiveFolder&)> walk = [&](const ArchiveFolder& folder) {
        for (const auto& f : folder.files)
            entries.emplace_back(f->offset, f->offset + f->length + 1);
        for (const auto& s : folder.subfolders) walk(*s);
    };
    walk(archive.image.root);
    const auto& list = archive.image.freeList;
    for (size_t i = 0; i < list.size(); ++i) {
        const uint64_t b = list[i]->offset, e = b + list[i]->length + 1;
        EXPECT_LE(e, archive.data.size()) << what << ": free range " << i;
        for (const auto& [eb, ee] : entries) {
            EXPECT_FALSE(b < ee && eb < e) << what << ": free range " << i << " meets an entry";
        }
        for (size_t j = 0; j < i; ++j) {
            const uint64_t ob = list[j]->offset, oe = ob + list[j]->length + 1;
            EXPECT_FALSE(b < oe && ob < e) << what << ": free ranges " << j << " and " << i;
        }
    }
}

TEST(MergeLayout, ADamagedIndexNeverLetsABodyOverwriteALiveOne) {
    const DamageCase cases[] = {
        {"a free range over a live body",
         [](ArchiveBuilder& game, ArchiveBuilder& update) {
             const ArchiveEntry& keep = *game.image().root.files[0];
             game.image().freeList.push_back(Record(keep.offset, keep.length));
             update.Add("new.dat", "0123456789");
         },
         1},
        {"a free range that reaches into a live body",
         [](ArchiveBuilder& game, ArchiveBuilder& update) {
             const uint64_t at = game.AddFree(8).offset;
             game.Add("after.dat", "after the free range");
             game.image().freeList.push_back(Record(at, 8 + 5));
             update.Add("new.dat", "twelve bytes");
         },
         1},
        {"a free range past the end of data.kvf",
         [](ArchiveBuilder& game, ArchiveBuilder& update) {
             game.image().freeList.push_back(Record(game.data().size() + 100, 5));
             game.image().freeList.push_back(Record(game.data().size() - 2, 5));
             update.Add("new.dat", "abc");
         },
         2},
        {"two free ranges that meet",
         [](ArchiveBuilder& game, ArchiveBuilder& update) {
             const uint64_t at = game.AddFree(30).offset;
             game.image().freeList.push_back(Record(at + 10, 20));
             update.Add("twenty.dat", std::string(20, 'T'));
             update.Add("twenty-five.dat", std::string(25, 'F'));
         },
         1},
        {"two entries share a body and one is replaced",
         [](ArchiveBuilder& game, ArchiveBuilder& update) {
             const ArchiveEntry& a = *game.image().root.files[1];
             test::AddFile(game.image().root, "twin.dat", a.offset, a.length);
             game.SetFileCount(3);
             update.Add("a.dat", "x");
         },
         1},
        {"two entries share a body and both are replaced",
         [](ArchiveBuilder& game, ArchiveBuilder& update) {
             const ArchiveEntry& a = *game.image().root.files[1];
             test::AddFile(game.image().root, "twin.dat", a.offset, a.length);
             game.SetFileCount(3);
             update.Add("a.dat", "x");
             update.Add("twin.dat", "y");
         },
         1},
        {"a free range over a replaced body",
         [](ArchiveBuilder& game, ArchiveBuilder& update) {
             const ArchiveEntry& a = *game.image().root.files[1];
             game.image().freeList.push_back(Record(a.offset, a.length));
             update.Add("a.dat", "abcdefghijklmnop");
         },
         1},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        ArchiveBuilder game;
        game.Add("keep.dat", "KEEPKEEPKEEP");
        game.Add("a.dat", "ABCDEFGHIJKLMNOP");
        ArchiveBuilder update;
        c.make(game, update);
        game.WriteGame(dir.path());
        update.WriteUpdate(dir.path());
        const std::vector<uint8_t> oldData = game.data();
        IndexImage before;
        ASSERT_TRUE(DecodeIndex(ReadBytes(dir / "data.kvh"), &before)) << c.what;

        CDataArchive archive(dir.path());
        ASSERT_TRUE(archive.MergeUpdate().IsOk()) << c.what << ": " << archive.LastError();
        EXPECT_EQ(archive.Report().unsafeFreeRangesDropped, c.dropped) << c.what;
        LoadedArchive after = LoadGame(dir.path());
        ASSERT_TRUE(after.ok()) << c.what << ": " << after.error;
        ExpectOldBodiesUntouched(before, oldData, after.data, c.what);
        ExpectSoundFreeList(after, c.what);
        EXPECT_EQ(after.Body("keep.dat"), "KEEPKEEPKEEP") << c.what;
        if (after.Find("twin.dat") != nullptr && !update.image().root.files.empty() &&
            update.image().root.files.back()->name != "twin.dat") {
            EXPECT_EQ(after.Body("twin.dat"), "ABCDEFGHIJKLMNOP") << c.what;
        }

        // A later merge takes what the list now offers, for bodies of every
        // size: still no live body is written.
        const IndexImage& merged = after.image;
        ArchiveBuilder later;
        for (int n = 0; n < 30; ++n)
            later.Add("later" + std::to_string(n) + ".dat", std::string(n, 'L'));
        later.WriteUpdate(dir.path());
        ASSERT_TRUE(CDataArchive(dir.path()).MergeUpdate().IsOk()) << c.what;
        LoadedArchive last = LoadGame(dir.path());
        ASSERT_TRUE(last.ok()) << c.what << ": " << last.error;
        ExpectOldBodiesUntouched(merged, after.data, last.data, std::string(c.what) + ", later");
        ExpectSoundFreeList(last, std::string(c.what) + ", later");
        for (int n = 0; n < 30; ++n) {
            EXPECT_EQ(last.Body("later" + std::to_string(n) + ".dat"), std::string(n, 'L'))
                << c.what;
        }
    }
}

}  // namespace
}  // namespace kelvra
