// The .kvdelta header and frame records: what decodes, and what is refused
// with a message instead of being read on.
#include "delta/delta_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A valid header that the tests change one field at a time. The source size is above 4294967295,
// so a size cut to 32 bits would show, and framesSize holds one record and 40 compressed bytes.
delta::DeltaHeader SampleHeader() {
    delta::DeltaHeader h;
    h.source.size = 5000000000ull;
    h.target.size = 100;
    for (size_t i = 0; i < 32; ++i) {
        // One digest rises from 0 to 31 and the other falls from 255 to 224, so swapped, reversed
        // or shifted digests do not compare equal.
        h.source.sha256[i] = static_cast<uint8_t>(i);
        h.target.sha256[i] = static_cast<uint8_t>(255 - i);
    }
    h.framesSize = delta::kFrameRecordSize + 40;
    return h;
}

std::vector<uint8_t> Encoded(const delta::DeltaHeader& h) {
    std::vector<uint8_t> bytes;
    delta::EncodeHeader(h, &bytes);
    return bytes;
}

TEST(DeltaFormatTest, HeaderRoundTrip) {
    const std::vector<uint8_t> bytes = Encoded(SampleHeader());
    ASSERT_EQ(bytes.size(), delta::kHeaderSize);
    delta::DeltaHeader back;
    std::string error;
    ASSERT_TRUE(delta::DecodeHeader(bytes.data(), bytes.size(), &back, &error)) << error;
    EXPECT_EQ(back.source, SampleHeader().source);
    EXPECT_EQ(back.target, SampleHeader().target);
    EXPECT_EQ(back.framesSize, SampleHeader().framesSize);
}

// Each case starts from a valid encoding and damages it. The message is checked as well as the
// refusal, so a header refused for another reason than the intended one fails the test.
TEST(DeltaFormatTest, DamagedHeadersAreRefusedWithAMessage) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>*)> damage;
        const char* says;
    };
    // The first 8 bytes are the mark and byte 8 begins the version, which is why the version cases
    // write to index 8.
    const Case cases[] = {
        {"empty", [](std::vector<uint8_t>* b) { b->clear(); }, "cut short"},
        {"one byte short", [](std::vector<uint8_t>* b) { b->pop_back(); }, "cut short"},
        {"mark only", [](std::vector<uint8_t>* b) { b->resize(8); }, "cut short"},
        {"other mark", [](std::vector<uint8_t>* b) { (*b)[0] = 'P'; }, "not a delta"},
        {"zip entry",
         [](std::vector<uint8_t>* b) {
             // Nine bytes are too few for a header as well, yet the answer has to be that this is
             // no delta: a wrong mark counts before a short length.
             b->assign({'P', 'K', 3, 4, 0, 0, 0, 0, 0});
         },
         "not a delta"},
        {"version 2", [](std::vector<uint8_t>* b) { (*b)[8] = 2; }, "version 2"},
        {"version 0", [](std::vector<uint8_t>* b) { (*b)[8] = 0; }, "version 0"},
        {"frames too small for a record",
         [](std::vector<uint8_t>* b) {
             auto h = SampleHeader();
             h.framesSize = delta::kFrameRecordSize - 1;
             *b = Encoded(h);
         },
         "does not fit"},
        {"frames for an empty target",
         [](std::vector<uint8_t>* b) {
             auto h = SampleHeader();
             // An empty target needs no frame, so the record and 40 bytes that framesSize still
             // announces contradict it.
             h.target.size = 0;
             *b = Encoded(h);
         },
         "does not fit"},
        {"no frames for a target",
         [](std::vector<uint8_t>* b) {
             auto h = SampleHeader();
             // The reverse: 100 target bytes are promised, but there is no frame to make them.
             h.framesSize = 0;
             *b = Encoded(h);
         },
         "does not fit"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = Encoded(SampleHeader());
        c.damage(&bytes);
        delta::DeltaHeader out;
        std::string error;
        EXPECT_FALSE(delta::DecodeHeader(bytes.data(), bytes.size(), &out, &error)) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
}

TEST(DeltaFormatTest, FrameRecordsStayInsideSourceTargetAndDelta) {
    const delta::DeltaHeader h = SampleHeader();  // source 5 GB, target 100 bytes
    struct Case {
        const char* what;
        delta::FrameRecord record;
        // Target bytes made by earlier frames. With 70 of 100 done, a record for 30 fits and one
        // for 31 does not.
        uint64_t targetDone;
        // Delta bytes that follow this record, not counting the record itself; 40 compressed bytes
        // fit into 40 and 41 do not.
        uint64_t framesLeft;
        bool ok;
    };
    const uint64_t src = h.source.size;
    // Records list source offset, source length, target length and compressed length. In the
    // wrapping case 10 + (2^64 - 6) comes out as 4, so a plain sum would look as if it lay inside
    // the source. The window case tests its own limit only while that limit is below the source's
    // 5 GB.
    const Case cases[] = {
        {"whole target, reference at the end", {src - 1000, 1000, 100, 40}, 0, 40, true},
        {"rest of the target", {0, 0, 30, 40}, 70, 40, true},
        {"empty reference at the end", {src, 0, 100, 40}, 0, 40, true},
        {"reference past the end", {src - 1000, 1001, 100, 40}, 0, 40, false},
        {"offset past the end", {src + 1, 0, 100, 40}, 0, 40, false},
        {"length wraps around", {10, ~uint64_t{0} - 5, 100, 40}, 0, 40, false},
        {"reference wider than a window", {0, delta::kMaxFrameSource + 1, 100, 40}, 0, 40, false},
        {"makes nothing", {0, 0, 0, 40}, 0, 40, false},
        {"makes more than is left", {0, 0, 31, 40}, 70, 40, false},
        {"compressed bytes past the delta", {0, 0, 100, 41}, 0, 40, false},
        {"no compressed bytes", {0, 0, 100, 0}, 0, 40, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        delta::EncodeFrameRecord(c.record, &bytes);
        ASSERT_EQ(bytes.size(), delta::kFrameRecordSize);
        delta::FrameRecord out;
        std::string error;
        EXPECT_EQ(
            delta::DecodeFrameRecord(bytes.data(), h, c.targetDone, c.framesLeft, &out, &error),
            c.ok)
            << c.what << ": " << error;
        // The decoded fields are compared only for accepted records; nothing is expected of out
        // after a refusal.
        if (c.ok) {
            EXPECT_EQ(out.sourceOffset, c.record.sourceOffset);
            EXPECT_EQ(out.sourceLength, c.record.sourceLength);
            EXPECT_EQ(out.targetLength, c.record.targetLength);
            EXPECT_EQ(out.compressedLength, c.record.compressedLength);
        }
    }
}

TEST(DeltaFormatTest, FrameLargerThanTheLimitIsRefused) {
    delta::DeltaHeader h = SampleHeader();
    // Raised to 8 GiB, so the record is refused for the frame limit and not for making more than
    // the 100 bytes of the sample target.
    h.target.size = uint64_t{1} << 33;
    delta::FrameRecord record{0, 0, delta::kMaxFrameTarget + 1, 40};
    std::vector<uint8_t> bytes;
    delta::EncodeFrameRecord(record, &bytes);
    delta::FrameRecord out;
    std::string error;
    EXPECT_FALSE(delta::DecodeFrameRecord(bytes.data(), h, 0, 40, &out, &error));
    // The limit itself is still allowed, which pins the bound to the exact byte.
    record.targetLength = delta::kMaxFrameTarget;
    // Decoding reads from the start of the buffer, so the refused record must not still be there.
    bytes.clear();
    delta::EncodeFrameRecord(record, &bytes);
    EXPECT_TRUE(delta::DecodeFrameRecord(bytes.data(), h, 0, 40, &out, &error)) << error;
}

}  // namespace
