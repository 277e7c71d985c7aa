// Making and applying deltas: every kind of change comes out byte for byte,
// and no damaged delta or wrong old file ever yields a result that counts.
#include "delta/delta_apply.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "delta/sha256.h"
#include "platform/file.h"
#include "platform/mapped_file.h"
#include "tests/delta/delta_files.h"
#include "tests/support/scratch_test.h"

namespace {

using deltatest::Bytes;

// The tests share one fixed place for the old file. The delta is made from other files in the same
// scratch folder, so a test can install contents that differ from the source the delta was made
// from.
class DeltaApplyTest : public testsupport::ScratchTest {
  protected:
    // The old file as the updater finds it.
    std::string Installed(const Bytes& bytes) {
        // Each call writes the same name, so the installed file holds what the latest call gave
        // it. A loop over cases therefore has to apply the delta before it installs the next
        // case's bytes.
        testsupport::WriteFile(Path("installed.bin"), bytes);
        return Path("installed.bin");
    }
};

// Makes a delta for each pair and applies it to the source itself. Sizes run from zero to several
// frames of 64 KiB, so frame edges, the last partial frame and a target without frames are all
// met.
TEST_F(DeltaApplyTest, ChangesComeOutByteForByte) {
    // Each generated or inserted run of bytes has its own seed. With the base's seed, the
    // unrelated target would be a prefix of the base instead of new content.
    const Bytes base = deltatest::GameLikeBytes(300000, 1);
    struct Case {
        const char* what;
        Bytes source;
        Bytes target;
    };
    const Case cases[] = {
        {"a few KB rewritten in three places", base,
         deltatest::Overwritten(base, {1000, 150000, 299000}, 2000, 2)},
        {"an insertion that moves the rest", base, deltatest::Inserted(base, 5000, 3000, 3)},
        {"cut in the middle", base,
         [&] {
             Bytes b = base;
             // Leaves 220000 bytes. What stood at 180000 now stands at 100000, so later frames
             // need a reference from further on in the old file than their own offset.
             b.erase(b.begin() + 100000, b.begin() + 180000);
             return b;
         }()},
        {"grown at the end", base,
         [&] {
             Bytes b = base;
             // The target grows to 370000 bytes, six frames of 64 KiB. The sixth starts at 327680,
             // past the old end at 300000, so it consists of appended bytes alone.
             Bytes more = deltatest::GameLikeBytes(70000, 4);
             b.insert(b.end(), more.begin(), more.end());
             return b;
         }()},
        {"unchanged", base, base},
        {"unrelated", base, deltatest::GameLikeBytes(200000, 5)},
        {"from an empty file", {}, deltatest::GameLikeBytes(100000, 6)},
        {"to an empty file", base, {}},
        {"one byte", {'a'}, {'b'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes d = deltatest::MakeDeltaOf(m_dir, c.source, c.target);
        const deltatest::Applied a = deltatest::ApplyTo(d, Installed(c.source));
        // Just the unchanged pair comes here. Nothing is written for it, so the checks below,
        // which compare the written bytes and count the reports, would fail although the outcome
        // is right.
        if (c.source == c.target) {
            EXPECT_EQ(a.result.status, delta::ApplyStatus::kAlreadyTarget) << a.result.message;
            EXPECT_EQ(a.writes, 0u);
            continue;
        }
        // A failed ASSERT leaves the whole test, so the later cases do not run; the trace above
        // names the case that stopped it.
        ASSERT_EQ(a.result.status, delta::ApplyStatus::kApplied) << a.result.message;
        EXPECT_EQ(a.written, c.target);
        // Progress rises to the target's size, one report a frame.
        EXPECT_TRUE(std::is_sorted(a.progress.begin(), a.progress.end()));
        // An empty target has no frames and so no report. back() must not be called on the empty
        // vector, and 0 is the right size for that case.
        EXPECT_EQ(a.progress.empty() ? 0 : a.progress.back(), c.target.size());
        // Rounds up to whole frames: 300000 bytes give 365535 / 65536 = 5, one byte gives 1 and
        // none gives 0. The 64 KiB must match the default of QuickOptions, which made the delta.
        EXPECT_EQ(a.progress.size(), (c.target.size() + (64u << 10) - 1) / (64u << 10));
    }
}

// What a small change costs: a few KB of delta for a file of 300 KB, also
// when an insertion moves every later byte.
TEST_F(DeltaApplyTest, SmallChangesMakeSmallDeltas) {
    const Bytes base = deltatest::GameLikeBytes(300000, 7);
    const Bytes edited = deltatest::Overwritten(base, {1000, 150000}, 1000, 8);
    const Bytes shifted = deltatest::Inserted(base, 2000, 1000, 9);
    // The edits are noise, which hardly compresses: 2000 bytes here and 1000 below. Each limit
    // leaves about 2000 bytes for the header, the records of five frames and the references to
    // unchanged bytes.
    EXPECT_LT(deltatest::MakeDeltaOf(m_dir, base, edited).size(), 4000u);
    EXPECT_LT(deltatest::MakeDeltaOf(m_dir, base, shifted).size(), 3000u);
}

// Frames of the default size: the file is larger than one, so the second
// frame's reference is a slice of the old file, not all of it.
TEST_F(DeltaApplyTest, FileLargerThanTheDefaultFrame) {
    // Takes just the frame size from the library's defaults; the level stays at the fast one of
    // QuickOptions.
    const delta::MakeOptions options = deltatest::QuickOptions(delta::MakeOptions().frameTarget);
    const size_t size = options.frameTarget + options.frameTarget / 4;
    const Bytes source = deltatest::GameLikeBytes(size, 10);
    // The insertion comes last, so its offset counts in the source's own positions. The noise at
    // size - 100 is cut to 100 bytes by the end of the data, and the insertion then moves it 1000
    // bytes on.
    const Bytes target =
        deltatest::Inserted(deltatest::Overwritten(source, {10, size / 2, size - 100}, 4000, 11),
                            size - 5000, 1000, 12);
    const Bytes d = deltatest::MakeDeltaOf(m_dir, source, target, options);
    EXPECT_LT(d.size(), 40000u);
    // A delta under 40000 bytes is smaller than the 1 MiB piece, so here a read is limited by what
    // ApplyDelta asks for and by the end of the delta, not by the piece size.
    const deltatest::Applied a = deltatest::ApplyTo(d, Installed(source), {}, 1 << 20);
    ASSERT_EQ(a.result.status, delta::ApplyStatus::kApplied) << a.result.message;
    EXPECT_EQ(a.progress.size(), 2u);
    EXPECT_TRUE(a.written == target);
}

// The delta is sound in every case and just the installed file differs. No write may happen,
// because a frame built on other reference bytes would be wrong.
TEST_F(DeltaApplyTest, AnOldFileThatIsNotTheSourceIsRefusedBeforeWriting) {
    const Bytes source = deltatest::GameLikeBytes(200000, 13);
    const Bytes target = deltatest::Overwritten(source, {50000}, 3000, 14);
    const Bytes d = deltatest::MakeDeltaOf(m_dir, source, target);
    struct Case {
        const char* what;
        Bytes installed;
    };
    // The two modded files and the last one have the source's size of 200000 bytes, so only their
    // contents give them away. The modded byte comes from a fixed seed: another seed could draw
    // the value already there and install the source unchanged.
    const Case cases[] = {
        {"one byte modded", deltatest::Overwritten(source, {123456}, 1, 15)},
        {"last byte modded", deltatest::Overwritten(source, {source.size() - 1}, 1, 16)},
        {"one byte shorter", Bytes(source.begin(), source.end() - 1)},
        {"empty", {}},
        {"another file of the target's size", deltatest::GameLikeBytes(target.size(), 17)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const deltatest::Applied a = deltatest::ApplyTo(d, Installed(c.installed));
        EXPECT_EQ(a.result.status, delta::ApplyStatus::kWrongSource);
        EXPECT_EQ(a.writes, 0u);
        EXPECT_NE(a.result.message.find("installed.bin"), std::string::npos) << a.result.message;
        // The header has to be filled in even when the file is refused, since the expected digest
        // is taken from it.
        EXPECT_NE(a.result.message.find(delta::ToHex(a.result.header.source.sha256)),
                  std::string::npos)
            << a.result.message;
    }
}

// A rerun after a kill finds the new version already in place.
TEST_F(DeltaApplyTest, AnOldFileThatIsAlreadyTheTargetIsLeftAlone) {
    const Bytes source = deltatest::GameLikeBytes(100000, 18);
    const Bytes target = deltatest::Overwritten(source, {500}, 100, 19);
    // Overwriting keeps the size at 100000 bytes, so the size alone cannot tell the target from
    // the source.
    const deltatest::Applied a =
        deltatest::ApplyTo(deltatest::MakeDeltaOf(m_dir, source, target), Installed(target));
    EXPECT_EQ(a.result.status, delta::ApplyStatus::kAlreadyTarget) << a.result.message;
    EXPECT_EQ(a.writes, 0u);
}

// Any one byte of the delta changed, and any cut: the result never counts
// unless it is the target itself.
TEST_F(DeltaApplyTest, DamagedDeltasNeverYieldAWrongFile) {
    const Bytes source = deltatest::GameLikeBytes(150000, 20);
    const Bytes target =
        deltatest::Inserted(deltatest::Overwritten(source, {70000}, 500, 21), 100, 50, 22);
    const Bytes d = deltatest::MakeDeltaOf(m_dir, source, target);
    const std::string installed = Installed(source);
    // Makes sure the loops below reach past the header into frame records and compressed bytes; a
    // shorter delta would leave those untested.
    ASSERT_GT(d.size(), delta::kHeaderSize + 2 * delta::kFrameRecordSize);
    size_t refused = 0;
    for (size_t at = 0; at < d.size(); ++at) {
        // Flips the lowest and then the highest bit. XOR with a value other than zero changes the
        // byte, so the intact delta is never tried by accident.
        for (uint8_t flip : {0x01, 0x80}) {
            Bytes damaged = d;
            damaged[at] ^= flip;
            const deltatest::Applied a = deltatest::ApplyTo(damaged, installed);
            // Some changes may leave the decoded bytes as they were. Success is then allowed, but
            // only with exactly the target written.
            if (a.result.status == delta::ApplyStatus::kApplied) {
                ASSERT_TRUE(a.written == target) << "byte " << at << " ^ " << int{flip};
            } else {
                ++refused;
                EXPECT_FALSE(a.result.message.empty());
            }
            // The header is all meaning: a change there is always refused.
            if (at < delta::kHeaderSize) {
                EXPECT_NE(a.result.status, delta::ApplyStatus::kApplied) << "header byte " << at;
            }
        }
    }
    EXPECT_GT(refused, d.size());  // most of the 2 x size changes
    // Runs from an empty delta to one that lacks its last byte. The reader returns 0 at the cut,
    // not an error, so the status has to be kDamaged and not kReadFailed.
    for (size_t cut = 0; cut < d.size(); ++cut) {
        const deltatest::Applied a =
            deltatest::ApplyTo(Bytes(d.begin(), d.begin() + cut), installed);
        ASSERT_EQ(a.result.status, delta::ApplyStatus::kDamaged) << "cut at " << cut;
    }
    // The opposite of a cut: every frame is whole, but one byte follows the last of them, and the
    // delta is still refused.
    Bytes longer = d;
    longer.push_back(0);
    EXPECT_EQ(deltatest::ApplyTo(longer, installed).result.status, delta::ApplyStatus::kDamaged);
}

TEST_F(DeltaApplyTest, CancelStopsBetweenFrames) {
    // 400000 bytes make seven frames of 64 KiB, so six are still to come when the first report
    // sets the signal.
    const Bytes source = deltatest::GameLikeBytes(400000, 23);
    const Bytes target = deltatest::Overwritten(source, {1000}, 100, 24);
    const Bytes d = deltatest::MakeDeltaOf(m_dir, source, target);
    base::CancelSignal cancel;
    delta::ApplyOptions options;
    options.cancel = &cancel;
    // Runs within ApplyDelta after the first frame is written. The single write expected below
    // shows that the signal is looked at again before the second frame goes out.
    options.progress = [&](uint64_t, uint64_t) { cancel.Set(); };
    const deltatest::Applied a = deltatest::ApplyTo(d, Installed(source), options);
    EXPECT_EQ(a.result.status, delta::ApplyStatus::kCancelled);
    EXPECT_EQ(a.writes, 1u);
    // Set before the start: not even the old file's digest is finished.
    const deltatest::Applied early = deltatest::ApplyTo(d, Installed(source), {nullptr, &cancel});
    EXPECT_EQ(early.result.status, delta::ApplyStatus::kCancelled);
    EXPECT_EQ(early.writes, 0u);
}

// Calls ApplyDelta directly, because the callbacks in ApplyTo never report a failure.
TEST_F(DeltaApplyTest, ReadAndWriteFailuresAreTheirOwn) {
    const Bytes source = deltatest::GameLikeBytes(200000, 25);
    const Bytes target = deltatest::Overwritten(source, {1000}, 100, 26);
    const Bytes d = deltatest::MakeDeltaOf(m_dir, source, target);
    platform::MappedFile mapped;
    ASSERT_TRUE(mapped.Open(Installed(source)));
    // The delta's bytes, and a read failure once failAt bytes are out.
    size_t at = 0;
    const auto reader = [&](size_t failAt) -> delta::ReadFn {
        at = 0;
        // failAt is captured by value because the parameter is gone once reader returns; at and d
        // outlive the callback and are captured by reference.
        return [&, failAt](void* buffer, size_t count) -> int64_t {
            // Checked before copying, so a read that begins below failAt may run past it and the
            // next one fails. The -1 is what sets a failure apart from the 0 at the end of the
            // delta.
            if (at >= failAt) return -1;
            const size_t n = std::min(count, d.size() - at);
            std::copy_n(d.data() + at, n, static_cast<uint8_t*>(buffer));
            at += n;
            return static_cast<int64_t>(n);
        };
    };
    const delta::WriteFn accepts = [](const void*, size_t) { return true; };
    // The failure point lies 10 bytes behind the header, so the header itself can still be read in
    // full.
    EXPECT_EQ(delta::ApplyDelta(reader(delta::kHeaderSize + 10), mapped, accepts).status,
              delta::ApplyStatus::kReadFailed);
    const delta::WriteFn refuses = [](const void*, size_t) { return false; };
    // The position never gets beyond d.size(), so this reader does not fail and the refused write
    // is the only error left to report.
    EXPECT_EQ(delta::ApplyDelta(reader(d.size() + 1), mapped, refuses).status,
              delta::ApplyStatus::kWriteFailed);
}

// The way the updater uses it: the delta from a file, the result into a
// platform::File that is put in place afterwards.
TEST_F(DeltaApplyTest, ThroughPlatformFiles) {
    const Bytes source = deltatest::GameLikeBytes(250000, 27);
    const Bytes target = deltatest::Overwritten(source, {100, 200000}, 700, 28);
    testsupport::WriteFile(Path("world.pak.kvdelta"),
                           deltatest::MakeDeltaOf(m_dir, source, target));
    platform::File deltaFile;
    ASSERT_TRUE(deltaFile.Open(Path("world.pak.kvdelta"), platform::kRead));
    platform::MappedFile old;
    ASSERT_TRUE(old.Open(Installed(source)));
    platform::File out;
    ASSERT_TRUE(out.Open(Path("world.pak.new"),
                         platform::kWrite | platform::kCreate | platform::kTruncate));
    const delta::ApplyResult r =
        delta::ApplyDelta([&](void* b, size_t n) { return deltaFile.Read(b, n); }, old,
                          [&](const void* p, size_t n) { return out.Write(p, n); });
    ASSERT_EQ(r.status, delta::ApplyStatus::kApplied) << r.message;
    // Closed before the same path is read back, so the comparison sees the finished file.
    out.Close();
    EXPECT_TRUE(testsupport::ReadBytes(Path("world.pak.new")) == target);
    EXPECT_EQ(r.header.target.sha256, delta::Sha256Of(target.data(), target.size()));
}

}  // namespace
