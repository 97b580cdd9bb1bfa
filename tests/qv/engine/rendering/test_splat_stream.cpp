// Splat streaming: coarsest level first, pieces of at most 4 MiB matching the file, progress,
// the finest complete level, refusals and short reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/engine/rendering/features/splat_stream.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_file.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"

namespace {

// Streams a patterned file from disk and compares what arrives with the same bytes in memory.
// SetUp starts the read queue, fills a table indexed by block and then level, and writes a file
// laid out by level behind a prefix of kPrefix bytes. The tests poll in a loop: pending means try
// again, a piece carries data, and finished or failed ends the stream and is returned again by a
// later poll.
const u32 kPrefix = 100;
// Two blocks of three levels: 100,000, 4096 and 256 records each, level by level in the file.
const u32 kCounts[3] = {100000, 4096, 256};

struct SplatStreamTest : ::testing::Test {
    void SetUp() override {
        os_read_queue_init();
        u32 base = 0;
        for (u32 l = 0; l < 3; ++l)
            for (u32 b = 0; b < 2; ++b) {
                // File order is by level, table order by block: block 0's level 1 sits at table[1]
                // but starts at record 200000, after level 0 of both blocks.
                table[b * 3 + l] = {base, base / 256, kCounts[l]};
                base += kCounts[l];
            }
        records = base;
        bytes.resize(kPrefix + (size_t)records * 24);
        // i * 7 alone repeats every 256 bytes; i / 4096 shifts it from one 4 KiB page to the next,
        // so data from a neighbouring page does not match.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (u8)(i * 7 + i / 4096);
        path = qv_test_make_temp_dir("splat_stream") + "/scene.splatbin";
        ASSERT_TRUE(os_write_file(path.c_str(), bytes.data(), bytes.size()));
    }
    SplatStream* make(u32 levels = 3) {
        return splat_stream_create(path.c_str(), table, 2, levels, kPrefix, records, 24, &arena.allocator);
    }
    TestLaneScope lane;
    TestArena arena;
    SplatLodRange table[6] = {};
    u32 records = 0;
    std::vector<u8> bytes;
    std::string path;
};

}  // namespace

TEST_F(SplatStreamTest, CoarsestLevelFirstInPiecesThatMatchTheFile) {
    SplatStream* s = make();
    ASSERT_NE(s, nullptr);
    // Level offsets leave out the prefix, hence the added kPrefix in the comparison below.
    EXPECT_EQ(s->level_start[2], (u64)2 * (100000 + 4096) * 24);
    EXPECT_EQ(s->level_length[0], (u64)200000 * 24);
    EXPECT_EQ(s->level_length[2], (u64)512 * 24);
    EXPECT_EQ(splat_stream_progress(s), 0.0f);
    std::vector<u32> levels;
    std::vector<u32> finest;
    u64 received = 0;
    SplatStreamPiece p;
    u32 r;
    // The guard keeps a stream that stays pending from hanging the test; r is then still pending
    // and fails the check for finished.
    for (u32 guard = 0; guard < 2000000; ++guard) {
        r = splat_stream_poll(s, &p);
        if (r != SPLAT_STREAM_PIECE) {
            if (r != SPLAT_STREAM_PENDING) break;
            continue;
        }
        levels.push_back(p.level);
        // Sampled per piece: the first piece of level 0 still reports 1, and the level counts as
        // complete with its second.
        finest.push_back(s->finest_complete);
        EXPECT_LE(p.size, SPLAT_STREAM_PIECE_BYTES);
        ASSERT_EQ(memcmp(p.data, bytes.data() + kPrefix + p.offset, p.size), 0) << p.offset;
        received += p.size;
    }
    EXPECT_EQ(r, (u32)SPLAT_STREAM_FINISHED);
    EXPECT_EQ(received, (u64)records * 24);
    EXPECT_EQ(levels, (std::vector<u32>{2, 1, 0, 0}));  // level 0 is 4.8 MB: two pieces
    EXPECT_EQ(finest, (std::vector<u32>{2, 1, 1, 0}));
    EXPECT_EQ(splat_stream_progress(s), 1.0f);
    EXPECT_EQ(splat_stream_poll(s, &p), (u32)SPLAT_STREAM_FINISHED);
    splat_stream_release(s);
}

TEST_F(SplatStreamTest, Refusals) {
    EXPECT_EQ(make(7), nullptr);
    EXPECT_EQ(make(0), nullptr);
    EXPECT_EQ(splat_stream_create(nullptr, table, 2, 3, 0, records, 24, &arena.allocator), nullptr);
    EXPECT_EQ(splat_stream_create(path.c_str(), nullptr, 2, 3, 0, records, 24, &arena.allocator), nullptr);
    EXPECT_EQ(splat_stream_create(path.c_str(), table, 0, 3, 0, records, 24, &arena.allocator), nullptr);
    EXPECT_EQ(splat_stream_create(path.c_str(), table, 2, 3, 0, records, 0, &arena.allocator), nullptr);
    EXPECT_EQ(splat_stream_poll(nullptr, nullptr), (u32)SPLAT_STREAM_FAILED);
    // Without a stream, progress reads as complete while polling reports a failure.
    EXPECT_EQ(splat_stream_progress(nullptr), 1.0f);
}

// A file cut inside the finest level: the coarsest level, stored last, is the first read, and it
// comes back empty.
TEST_F(SplatStreamTest, ShortReadFailsTheStream) {
    // The cut leaves 3,600,100 bytes, but level 2 starts 4,996,608 bytes after the prefix, so its
    // read of 512 × 24 = 12288 bytes gets none. Creation still succeeds; the failure shows on
    // polling.
    ASSERT_TRUE(os_write_file(path.c_str(), bytes.data(), kPrefix + 150000 * 24));
    SplatStream* s = make();
    ASSERT_NE(s, nullptr);
    TestLogCapture log;
    SplatStreamPiece p;
    u32 r = SPLAT_STREAM_PENDING;
    for (u32 guard = 0; guard < 2000000 && (r == SPLAT_STREAM_PENDING || r == SPLAT_STREAM_PIECE); ++guard)
        r = splat_stream_poll(s, &p);
    EXPECT_EQ(r, (u32)SPLAT_STREAM_FAILED);
    const u64 coarse = (u64)2 * (100000 + 4096) * 24;
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", "splat stream: short read at " + std::to_string(coarse) + " (0 of 12288)"))
        << log.text();
    EXPECT_EQ(splat_stream_poll(s, &p), (u32)SPLAT_STREAM_FAILED);
    splat_stream_release(s);
}
