#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodePageTest, LeadBytesOfTheDoubleByteCodePages) {
    struct Case {
        unsigned codePage;
        unsigned char byte;
        bool lead;
    } cases[] = {
        {936, 0x80, false},  {936, 0x81, true},  {936, 0xFE, true},  {936, 0xFF, false},
        {936, '\\', false},  {932, 0x9F, true},  {932, 0xA0, false}, {932, 0xE0, true},
        {1252, 0xE0, false}, {437, 0x81, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::IsLeadByte(c.byte, c.codePage), c.lead)
            << c.codePage << " " << int(c.byte);
    }
}

TEST(CodePageTest, CharLengthStepsOverTrailBackslash) {
    // GBK 0x955C: a double-byte character whose second byte is '\'.
    const std::string name = "\x95\x5c\\a";
    const char* p = name.data();
    const char* end = p + name.size();
    EXPECT_EQ(platform::CharLength(p, end, 936), 2u);
    EXPECT_EQ(platform::CharLength(p + 2, end, 936), 1u);
    EXPECT_EQ(platform::CharLength(p, p + 1, 936), 1u);  // a lead byte cut off at the end
    EXPECT_EQ(platform::CharLength(end, end, 936), 0u);
}

TEST(CodePageTest, Utf8RoundTripThroughGbkAndUnrepresentableNames) {
    std::string gbk;
    ASSERT_TRUE(platform::Utf8ToCodePage("\xE4\xB8\xAD\xE6\x96\x87.txt", 936, &gbk));  // 中文.txt
    EXPECT_EQ(gbk, "\xD6\xD0\xCE\xC4.txt");
    std::string back;
    ASSERT_TRUE(platform::CodePageToUtf8(gbk, 936, &back));
    EXPECT_EQ(back, "\xE4\xB8\xAD\xE6\x96\x87.txt");
    std::string out = "unchanged";
    // An emoji has no GBK form: an error, never a silent '?'.
    EXPECT_FALSE(platform::Utf8ToCodePage("a\xF0\x9F\x98\x80", 936, &out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_FALSE(platform::Utf8ToCodePage("\xE4\xB8\xAD", 1252, &out));
}

// Windows' conversions turn a letter a code page lacks into a look-alike by
// default; a name made so is another file, so these are refused too.
TEST(CodePageTest, NoLookAlikeLetters) {
    for (const char* utf8 : {"\xC4\x81.dat",      // U+0101 a with macron -> "a"
                             "\xE2\x84\xAA.txt",  // U+212A Kelvin sign -> "K"
                             "x\xEF\xBC\xA1"}) {  // U+FF21 fullwidth A -> "A"
        std::string out = "unchanged";
        EXPECT_FALSE(platform::Utf8ToCodePage(utf8, 1252, &out)) << utf8 << " -> " << out;
        EXPECT_EQ(out, "unchanged");
    }
}

}  // namespace
