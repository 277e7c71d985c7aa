// The index codec: the byte layout, round trips, and malformed indexes that
// must fail cleanly (never a crash, never a read past the data).
#include "dataarchive/index_format.h"

#include <gtest/gtest.h>

#include <functional>

#include "archive_fixture.h"
#include "base/bytes.h"

namespace kelvra {
namespace {

using test::AddFile;
using test::AddFolder;

void PutName(base::ByteWriter& w, const std::string& name) {
    w.U32(static_cast<uint32_t>(name.size() + 1));
    w.Str(name);
    w.U8(0);
}

void PutHeader(base::ByteWriter& w, uint32_t version, int32_t count) {
    w.Bytes("KVH", 3);
    w.U32(version);
    w.I32(count);
    for (int i = 0; i < 40; ++i) w.U8(static_cast<uint8_t>(i + 1));
}

// The one index every layout test starts from, assembled field by field:
// root "" with file a.dat and folder Tables holding Goods.dat, two free ranges
// (lengths 7 then 9, already ascending) and a total of 1234.
std::vector<uint8_t> HandMadeIndex(bool withTotal = true) {
    base::ByteWriter w;
    PutHeader(w, 7, 2);
    PutName(w, "");
    w.I32(1);
    PutName(w, "a.dat");
    w.U64(0x0000000100000010ull);
    w.U32(5);
    w.U32(0x5F000000u);
    w.I32(1);
    PutName(w, "Tables");
    w.I32(1);
    PutName(w, "Goods.dat");
    w.U64(20);
    w.U32(3);
    w.U32(0);
    w.I32(0);
    w.U32(2);
    PutName(w, "old.dat");
    w.U64(100);
    w.U32(7);
    w.U32(1);
    PutName(w, "rest space");
    w.U64(200);
    w.U32(9);
    w.U32(0);
    if (withTotal) w.U32(1234);
    return w.data();
}

TEST(IndexFormat, DecodesEveryFieldOfTheLayout) {
    IndexImage image;
    std::string error;
    ASSERT_TRUE(DecodeIndex(HandMadeIndex(), &image, &error)) << error;
    EXPECT_TRUE(image.header.HasMagic());
    EXPECT_EQ(image.header.version, 7u);
    EXPECT_EQ(image.header.fileCount, 2);
    EXPECT_EQ(image.header.reserved[0], 1);
    EXPECT_EQ(image.header.reserved[39], 40);
    EXPECT_EQ(image.root.name, "");
    ASSERT_EQ(image.root.files.size(), 1u);
    EXPECT_EQ(image.root.files[0]->name, "a.dat");
    EXPECT_EQ(image.root.files[0]->offset, 0x0000000100000010ull);
    EXPECT_EQ(image.root.files[0]->length, 5u);
    EXPECT_EQ(image.root.files[0]->fileTime, 0x5F000000u);
    ASSERT_EQ(image.root.subfolders.size(), 1u);
    const ArchiveFolder& tables = *image.root.subfolders[0];
    EXPECT_EQ(tables.name, "Tables");
    ASSERT_EQ(tables.files.size(), 1u);
    EXPECT_EQ(tables.files[0]->name, "Goods.dat");
    EXPECT_TRUE(tables.subfolders.empty());
    ASSERT_EQ(image.freeList.size(), 2u);
    EXPECT_EQ(image.freeList[0]->name, "old.dat");
    EXPECT_EQ(image.freeList[1]->name, "rest space");
    EXPECT_EQ(image.freeList[1]->length, 9u);
    EXPECT_EQ(image.lostSpace, 1234u);
    EXPECT_TRUE(image.hasLostSpace);
}

TEST(IndexFormat, EncodingWhatWasDecodedGivesTheSameBytes) {
    std::vector<uint8_t> original = HandMadeIndex();
    IndexImage image;
    ASSERT_TRUE(DecodeIndex(original, &image));
    std::vector<uint8_t> again;
    ASSERT_TRUE(EncodeIndex(image, &again));
    EXPECT_EQ(again, original);
}

TEST(IndexFormat, AnIndexWithoutTheTotalComesBackWithAZeroTotal) {
    std::vector<uint8_t> without = HandMadeIndex(false);
    IndexImage image;
    ASSERT_TRUE(DecodeIndex(without, &image));
    EXPECT_FALSE(image.hasLostSpace);
    EXPECT_EQ(image.lostSpace, 0u);
    std::vector<uint8_t> again;
    ASSERT_TRUE(EncodeIndex(image, &again));
    std::vector<uint8_t> expected = without;
    expected.insert(expected.end(), 4, 0);
    EXPECT_EQ(again, expected);
}

TEST(IndexFormat, EncodedTreeRoundTripsDepthFirstWithMultibyteNames) {
    IndexImage image;
    image.header.version = 3;
    image.header.fileCount = 4;
    ArchiveFolder& a = AddFolder(image.root, "A");
    AddFile(a, "x.dat", 1, 2, 3);
    ArchiveFolder& deep = AddFolder(a, "\xB1\x5C\xC3\xFB");  // GBK bytes, one trail byte is '\'
    AddFile(deep, std::string(255, 'n'), 9, 9, 9);
    AddFolder(image.root, "B");
    AddFile(image.root, "root.dat", 0, 0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodeIndex(image, &bytes));
    IndexImage back;
    ASSERT_TRUE(DecodeIndex(bytes, &back));
    EXPECT_EQ(back.root.files[0]->name, "root.dat");
    EXPECT_EQ(back.root.subfolders[0]->subfolders[0]->name, "\xB1\x5C\xC3\xFB");
    EXPECT_EQ(back.root.subfolders[0]->subfolders[0]->files[0]->name, std::string(255, 'n'));
    EXPECT_EQ(back.root.subfolders[1]->name, "B");
    std::vector<uint8_t> again;
    ASSERT_TRUE(EncodeIndex(back, &again));
    EXPECT_EQ(again, bytes);
}

TEST(IndexFormat, EncoderRefusesNamesTheFormatCannotHold) {
    IndexImage image;
    AddFile(image.root, std::string(256, 'n'), 0, 0);
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(EncodeIndex(image, &bytes, &error));
    EXPECT_NE(error.find("255"), std::string::npos);
    image.root.files[0]->name = std::string("a\0b", 3);
    EXPECT_FALSE(EncodeIndex(image, &bytes));
}

TEST(IndexFormat, ZeroOrNegativeCountsMeanNoRecords) {
    base::ByteWriter w;
    PutHeader(w, 1, 0);
    PutName(w, "");
    w.I32(-5);
    w.I32(0);
    w.U32(0);
    IndexImage image;
    ASSERT_TRUE(DecodeIndex(w.data(), &image));
    EXPECT_TRUE(image.root.files.empty());
    EXPECT_FALSE(image.hasLostSpace);
}

TEST(IndexFormat, UpdateIndexIsReadUpToItsRootFolderOnly) {
    IndexImage image;
    image.header.version = 5;
    AddFile(image.root, "a", 0, 1);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodeUpdateIndex(image.header, image.root, &bytes));
    // As delivered: the root folder, then an empty free list and no total.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), std::vector<uint8_t>(4, 0));
    bytes.resize(bytes.size() - 4);
    bytes.push_back(0xFF);  // whatever follows the root is never looked at
    IndexImage back;
    ASSERT_TRUE(DecodeUpdateIndex(bytes, &back));
    EXPECT_EQ(back.header.version, 5u);
    ASSERT_EQ(back.root.files.size(), 1u);
}

// Every cut of a valid index fails, except the whole index and the index cut
// right before its total: an early end anywhere else is malformed.
TEST(IndexFormat, EveryTruncationFailsButTheOneBeforeTheTotal) {
    std::vector<uint8_t> full = HandMadeIndex();
    for (size_t size = 0; size <= full.size(); ++size) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(size));
        IndexImage image;
        std::string error;
        bool ok = DecodeIndex(cut, &image, &error);
        bool expected = size == full.size() || size == full.size() - 4;
        EXPECT_EQ(ok, expected) << "cut at " << size << ": " << error;
        if (!ok) {
            EXPECT_NE(error.find("malformed index"), std::string::npos) << error;
        }
    }
}

struct MalformedCase {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    const char* errorPart;
};

std::vector<uint8_t> RootWith(const std::function<void(base::ByteWriter&)>& body) {
    base::ByteWriter w;
    PutHeader(w, 1, 1);
    body(w);
    return w.data();
}

TEST(IndexFormat, MalformedIndexesAreRefusedWithAReason) {
    const std::vector<MalformedCase> cases = {
        {"root name length 0", [] { return RootWith([](auto& w) { w.U32(0); }); }, "name length 0"},
        {"name length 257",
         [] {
             return RootWith([](auto& w) {
                 w.U32(257);
                 w.Bytes(std::string(300, 'a').data(), 300);
             });
         },
         "name length 257"},
        {"name length 4 GiB", [] { return RootWith([](auto& w) { w.U32(0xFFFFFFFFu); }); },
         "name length 4294967295"},
        {"256 name bytes without zero",
         [] {
             return RootWith([](auto& w) {
                 w.U32(256);
                 w.Bytes(std::string(256, 'a').data(), 256);
                 w.I32(0);
                 w.I32(0);
                 w.U32(0);
             });
         },
         "without its zero byte"},
        {"file count past the data",
         [] {
             return RootWith([](auto& w) {
                 PutName(w, "");
                 w.I32(0x7FFFFFFF);
                 PutName(w, "a");
                 w.U64(0);
                 w.U32(0);
                 w.U32(0);
             });
         },
         "file count 2147483647"},
        {"subfolder count past the data",
         [] {
             return RootWith([](auto& w) {
                 PutName(w, "");
                 w.I32(0);
                 w.I32(1000);
                 w.U32(0);
             });
         },
         "subfolder count 1000"},
        {"free-space count past the data",
         [] {
             return RootWith([](auto& w) {
                 PutName(w, "");
                 w.I32(0);
                 w.I32(0);
                 w.U32(2);
                 PutName(w, "f");
                 w.U64(0);
                 w.U32(0);
                 w.U32(0);
             });
         },
         "free-space count 2"},
        {"file name length 0",
         [] {
             return RootWith([](auto& w) {
                 PutName(w, "");
                 w.I32(1);
                 w.U32(0);
                 w.U64(0);
                 w.U32(0);
                 w.U32(0);
                 w.I32(0);
                 w.U32(0);
             });
         },
         "name length 0"},
        {"two bytes where the total should be",
         [] {
             return RootWith([](auto& w) {
                 PutName(w, "");
                 w.I32(0);
                 w.I32(0);
                 w.U32(0);
                 w.U16(7);
             });
         },
         "lost-space total"},
        {"header cut short",
         [] {
             return std::vector<uint8_t>{'K', 'V', 'H', 1, 0};
         },
         "header"},
        {"folders nested too deep",
         [] {
             return RootWith([](auto& w) {
                 for (int i = 0; i <= kMaxFolderDepth + 1; ++i) {
                     PutName(w, "d");
                     w.I32(0);
                     w.I32(1);
                 }
             });
         },
         "nested deeper"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = c.make();
        IndexImage image;
        std::string error;
        EXPECT_FALSE(DecodeIndex(bytes, &image, &error)) << c.what;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.what << ": " << error;
    }
}

TEST(IndexFormat, FoldersAsDeepAsTheLimitStillDecode) {
    base::ByteWriter w;
    PutHeader(w, 1, 0);
    for (int i = 0; i <= kMaxFolderDepth; ++i) {
        PutName(w, "d");
        w.I32(0);
        w.I32(i < kMaxFolderDepth ? 1 : 0);
    }
    w.U32(0);
    IndexImage image;
    std::string error;
    EXPECT_TRUE(DecodeIndex(w.data(), &image, &error)) << error;
}

TEST(IndexFormat, NameIsTakenUpToItsFirstZeroByte) {
    std::vector<uint8_t> bytes = RootWith([](auto& w) {
        w.U32(6);
        w.Bytes("ab\0cd\0", 6);
        w.I32(0);
        w.I32(0);
        w.U32(0);
    });
    IndexImage image;
    ASSERT_TRUE(DecodeIndex(bytes, &image));
    EXPECT_EQ(image.root.name, "ab");
}

}  // namespace
}  // namespace kelvra
