#include "base/bytes.h"

#include <gtest/gtest.h>

namespace {

TEST(BytesTest, RoundTripOfEveryWidth) {
    base::ByteWriter w;
    w.U8(0xAB);
    w.U16(0xBEEF);
    w.U32(0xDEADBEEF);
    w.U64(0x0123456789ABCDEFull);
    w.I32(-2);
    w.Str("KVH");
    base::ByteReader r(w.data().data(), w.size());
    EXPECT_EQ(r.U8(), 0xAB);
    EXPECT_EQ(r.U16(), 0xBEEF);
    EXPECT_EQ(r.U32(), 0xDEADBEEFu);
    EXPECT_EQ(r.U64(), 0x0123456789ABCDEFull);
    EXPECT_EQ(r.I32(), -2);
    char magic[3];
    EXPECT_TRUE(r.Bytes(magic, 3));
    EXPECT_EQ(std::string(magic, 3), "KVH");
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.AtEnd());
}

TEST(BytesTest, LittleEndianOnDisk) {
    base::ByteWriter w;
    w.U32(0x04030201);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w.data()[0], 1);
    EXPECT_EQ(w.data()[3], 4);
}

TEST(BytesTest, ReadPastTheEndFailsAndStaysFailed) {
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    base::ByteReader r(data, sizeof data);
    EXPECT_EQ(r.U32(), 0x04030201u);
    EXPECT_EQ(r.U32(), 0u);  // only one byte left
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.U8(), 0u);  // sticky, even though a byte is left
    EXPECT_EQ(r.remaining(), 0u);
    base::ByteReader big(data, sizeof data);
    EXPECT_EQ(big.Span(SIZE_MAX), nullptr);  // no overflow in the bounds test
    EXPECT_FALSE(big.ok());
}

}  // namespace
