// The batch editor of the game tree against the plain scans it replaces: the
// same entries taken, the same folders found or made, the same lists left, in
// the same order, whatever the mix of names that differ only in case.
#include "dataarchive/tree_editor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive_fixture.h"

namespace kelvra {
namespace {

using test::AddFile;
using test::AddFolder;

// Folder and file names that collide ignoring case, a GBK character whose
// trail byte is a backslash, a name that is the same character with another
// trail, and the empty name.
const char* const kFolderNames[] = {"Voice", "VOICE", "voice", "\xB1\x5C", "\xB1\x7C", "Maps"};
const char* const kFileNames[] = {"a.ogg",        "A.OGG",        "a.Ogg", "b.ogg",
                                  "\xB1\x5C.ogg", "\xB1\x7C.ogg", "bb",    ""};

std::string Pick(std::mt19937& rng, const char* const* names, size_t count) {
    return names[std::uniform_int_distribution<size_t>(0, count - 1)(rng)];
}

std::string RandomPath(std::mt19937& rng) {
    std::string path;
    const int depth = std::uniform_int_distribution<int>(0, 2)(rng);
    for (int i = 0; i < depth; ++i) {
        path += Pick(rng, kFolderNames, std::size(kFolderNames));
        path += (rng() % 4 == 0) ? "/" : "\\";  // removal splits at slashes too
    }
    return path + Pick(rng, kFileNames, std::size(kFileNames));
}

// A tree of the names above, several of each, every entry told apart by its offset.
void Fill(ArchiveFolder& root, std::mt19937& rng, uint64_t* next) {
    for (int i = 0; i < 40; ++i) {
        AddFile(root, Pick(rng, kFileNames, std::size(kFileNames)), (*next)++, 1);
    }
    for (const char* name : kFolderNames) {
        if (rng() % 3 == 0) continue;
        ArchiveFolder& sub = AddFolder(root, name);
        for (int i = 0; i < 60; ++i) {
            AddFile(sub, Pick(rng, kFileNames, std::size(kFileNames)), (*next)++, 1);
        }
        if (rng() % 2 == 0) AddFile(AddFolder(sub, "Deep"), "a.ogg", (*next)++, 1);
    }
}

std::string Describe(const ArchiveFolder& folder) {
    std::string out = "[" + folder.name + ":";
    for (const auto& f : folder.files) out += f->name + "@" + std::to_string(f->offset) + " ";
    for (const auto& s : folder.subfolders) out += Describe(*s);
    return out + "]";
}

std::unique_ptr<ArchiveEntry> NewEntry(std::mt19937& rng, uint64_t offset) {
    auto e = std::make_unique<ArchiveEntry>();
    e->name = Pick(rng, kFileNames, std::size(kFileNames));
    e->offset = offset;
    return e;
}

TEST(TreeEditor, TakesAndInsertsExactlyWhatTheScansDo) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        uint64_t next = 1;
        ArchiveFolder scanned;
        Fill(scanned, rng, &next);
        ArchiveFolder edited;
        {
            std::mt19937 same(seed);
            uint64_t again = 1;
            Fill(edited, same, &again);
        }
        {
            TreeEditor editor(edited);
            // Runs of takes and inserts in turn, as a merge and then a later
            // operation on the same tables would do them.
            for (int op = 0; op < 400; ++op) {
                const std::string path = RandomPath(rng);
                if (rng() % 3 != 0) {
                    std::unique_ptr<ArchiveEntry> a = UnlinkEntry(scanned, path);
                    std::unique_ptr<ArchiveEntry> b = editor.Take(path);
                    ASSERT_EQ(a == nullptr, b == nullptr) << "seed " << seed << ": " << path;
                    if (a) {
                        ASSERT_EQ(a->offset, b->offset) << "seed " << seed << ": " << path;
                    }
                } else {
                    std::mt19937 twin = rng;
                    const uint64_t id = next++;
                    ArchiveFolder& a = InsertEntryAt(scanned, path, NewEntry(rng, id));
                    ArchiveFolder& b = editor.Insert(path, NewEntry(twin, id));
                    ASSERT_EQ(a.name, b.name) << "seed " << seed << ": " << path;
                }
            }
        }
        ASSERT_EQ(Describe(scanned), Describe(edited)) << "seed " << seed;
    }
}

// A folder far larger than the table's first size, with many names alike:
// the table grows while taken slots are still empty, and keeps list order.
TEST(TreeEditor, AFolderThatGrowsKeepsTheFirstMatchInListOrder) {
    ArchiveFolder scanned, edited;
    for (ArchiveFolder* root : {&scanned, &edited}) {
        ArchiveFolder& voice = AddFolder(*root, "voice");
        for (uint64_t i = 0; i < 3000; ++i) {
            AddFile(voice, (i % 3 == 0 ? "Line" : "line") + std::to_string(i % 500) + ".ogg", i, 1);
        }
    }
    {
        TreeEditor editor(edited);
        for (uint64_t i = 0; i < 6000; ++i) {
            const std::string path = "VOICE\\line" + std::to_string(i * 7 % 600) + ".OGG";
            if (i % 2 == 0) {
                auto a = UnlinkEntry(scanned, path);
                auto b = editor.Take(path);
                ASSERT_EQ(a == nullptr, b == nullptr) << i;
                if (a) {
                    ASSERT_EQ(a->offset, b->offset) << i;
                }
            } else {
                auto entry = [&] {
                    auto e = std::make_unique<ArchiveEntry>();
                    e->name = "line" + std::to_string(i % 600) + ".ogg";
                    e->offset = 10000 + i;
                    return e;
                };
                InsertEntryAt(scanned, path, entry());
                editor.Insert(path, entry());
            }
        }
    }
    EXPECT_EQ(Describe(scanned), Describe(edited));
    for (const auto& f : edited.subfolders[0]->files) ASSERT_TRUE(f != nullptr);
}

}  // namespace
}  // namespace kelvra
