/*
 * Feeds fixed-size records through a real pipe and checks what record_channel_read delivers when
 * they arrive cut up, bunched together, preceded by stray bytes or mixed in two sizes. The fixture
 * opens a new pipe for each of its tests; a test sets up a channel on the read end, writes with
 * send and then reads. What stays buffered between reads is visible in the channel's fill. The
 * layout limits are checked apart, in child processes and without a pipe.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/lib/record_channel.h"
#include "qv/src/os/os_process.h"
#include "tests/qv/os/os_test_util.h"

namespace {

const char* DESYNC_WARNING =
    RECORD_CHANNEL_MSG_DESYNCHRONIZED_WRITER_DIFFERENT_RECORD;

// The two magics differ in the low byte alone. make_record writes that byte first, so the records
// already differ in their first byte, 03 against 02.
const u32 MAGIC_LONG = 0x51765003u;
const u32 MAGIC_SHORT = 0x51765002u;

// A record of `size` bytes: the magic (when non-zero) then a fill byte.
std::vector<u8> make_record(u32 size, u32 magic, u8 fill) {
    std::vector<u8> r(size, fill);
    // A record with a magic has to be at least 4 bytes long, since the loop writes r[0] to r[3].
    // MAGIC_SHORT becomes 02 50 76 51.
    if (magic) {
        for (int i = 0; i < 4; i++) r[i] = (u8)(magic >> (8 * i));
    }
    return r;
}

struct RecordChannelTest : ::testing::Test {
    void SetUp() override {
        u64 number = 0;
        ASSERT_TRUE(os_pipe_create(&read_end, &write_end, &number));
    }
    void TearDown() override {
        os_file_handle_close(&read_end);
        // A test may have closed the write end already, as the closed-pipe one does, so closing
        // the same variable twice has to work.
        os_file_handle_close(&write_end);
    }
    void send(const std::vector<u8>& bytes) { ASSERT_TRUE(os_file_handle_write(write_end, bytes.data(), (u32)bytes.size())); }
    void send(const std::vector<u8>& bytes, size_t from, size_t count) {
        ASSERT_TRUE(os_file_handle_write(write_end, bytes.data() + from, (u32)count));
    }
    u64 read_end = 0;
    u64 write_end = 0;
};

TEST_F(RecordChannelTest, RecordArrivingInPiecesIsDeliveredWhole) {
    RecordChannel ch;
    record_channel_init_plain(&ch, read_end, 104);
    EXPECT_FALSE(record_channel_has_magic(&ch));
    std::vector<u8> rec = make_record(104, 0, 0x5A);
    rec[103] = 0x77;
    u8 out[104] = {};
    EXPECT_FALSE(record_channel_read(&ch, out)) << "nothing sent yet";
    send(rec, 0, 60);
    EXPECT_FALSE(record_channel_read(&ch, out));
    EXPECT_EQ(ch.fill, 60u);
    send(rec, 60, 44);
    ASSERT_TRUE(record_channel_read(&ch, out));
    EXPECT_EQ(memcmp(out, rec.data(), 104), 0);
    EXPECT_EQ(ch.last_layout, 0);
    EXPECT_EQ(ch.fill, 0u);
}

TEST_F(RecordChannelTest, OneReadDrainsEveryWholeRecordAndKeepsTheNewest) {
    RecordChannel ch;
    record_channel_init_magic(&ch, read_end, 104, MAGIC_SHORT);
    EXPECT_TRUE(record_channel_has_magic(&ch));
    for (u8 i = 1; i <= 3; i++) send(make_record(104, MAGIC_SHORT, i));
    std::vector<u8> partial = make_record(104, MAGIC_SHORT, 9);
    // The pipe now holds 3 * 104 + 10 = 322 bytes, and a single read call must take them all.
    send(partial, 0, 10);
    u8 out[104] = {};
    ASSERT_TRUE(record_channel_read(&ch, out));
    EXPECT_EQ(out[50], 3) << "the third record is the one left in out";
    EXPECT_EQ(ch.last_layout, 0);
    EXPECT_EQ(ch.fill, 10u) << "the partial record waits for the next call";
    EXPECT_FALSE(record_channel_read(&ch, out));
}

TEST_F(RecordChannelTest, StrayBytesAreDroppedWithOneWarning) {
    RecordChannel ch;
    record_channel_init_magic(&ch, read_end, 104, MAGIC_SHORT);
    OsLogCapture log;
    // The second stray byte, 02, equals the first byte of MAGIC_SHORT but is followed by 03, not
    // 50. Matching one byte is therefore not enough to find the start of a record.
    send({0x01, 0x02, 0x03});
    send(make_record(104, MAGIC_SHORT, 0x44));
    u8 out[104] = {};
    ASSERT_TRUE(record_channel_read(&ch, out));
    EXPECT_EQ(memcmp(out, make_record(104, MAGIC_SHORT, 0x44).data(), 104), 0);
    EXPECT_EQ(ch.warned, 1u);
    // More garbage later: resynchronised again, without a second warning.
    send({0xFF, 0xFE});
    send(make_record(104, MAGIC_SHORT, 0x45));
    ASSERT_TRUE(record_channel_read(&ch, out));
    EXPECT_EQ(out[4], 0x45);
    size_t warnings = 0;
    for (const OsLogCapture::Line& l : log.snapshot()) {
        if (l.level == LOG_WARN && l.tag == "lib" && l.message == DESYNC_WARNING) warnings++;
    }
    EXPECT_EQ(warnings, 1u);
}

TEST_F(RecordChannelTest, TwoLayoutsAreToldApartByTheirMagic) {
    const RecordLayout layouts[2] = {{296, MAGIC_LONG}, {104, MAGIC_SHORT}};
    RecordChannel ch;
    record_channel_init(&ch, read_end, layouts, 2);
    struct Step {
        u32 size;
        u32 magic;
        i32 layout;
    };
    // The order covers a change from long to short and back as well as two short records in a row,
    // so a layout kept over from the previous record would give wrong answers.
    const Step steps[] = {{296, MAGIC_LONG, 0}, {104, MAGIC_SHORT, 1}, {104, MAGIC_SHORT, 1},
                          {296, MAGIC_LONG, 0}, {104, MAGIC_SHORT, 1}, {296, MAGIC_LONG, 0}};
    u8 fill = 1;
    for (const Step& s : steps) {
        std::vector<u8> rec = make_record(s.size, s.magic, fill);
        // Each record split in two, the split inside the magic for the long ones.
        send(rec, 0, 2);
        // Sized for the larger layout, because the caller learns which one arrived from
        // last_layout, after the read. Zeroed anew for each step, so out[104] shows whether a
        // short record wrote too far.
        u8 out[296] = {};
        EXPECT_FALSE(record_channel_read(&ch, out));
        send(rec, 2, rec.size() - 2);
        ASSERT_TRUE(record_channel_read(&ch, out));
        EXPECT_EQ(ch.last_layout, s.layout);
        EXPECT_EQ(memcmp(out, rec.data(), s.size), 0);
        if (s.size < 296) {
            EXPECT_EQ(out[s.size], 0) << "nothing written past the record";
        }
        fill++;
    }
}

TEST_F(RecordChannelTest, MatchLayoutLooksAtTheBufferedMagic) {
    const RecordLayout layouts[2] = {{296, MAGIC_LONG}, {104, MAGIC_SHORT}};
    RecordChannel ch;
    record_channel_init(&ch, read_end, layouts, 2);
    EXPECT_EQ(record_channel_match_layout(&ch), 0xFFFFFFFFu);
    send(make_record(104, MAGIC_SHORT, 0), 0, 3);
    u8 out[296];
    EXPECT_FALSE(record_channel_read(&ch, out));
    EXPECT_EQ(record_channel_match_layout(&ch), 0xFFFFFFFFu) << "three bytes are no magic";
    // 3 + 5 = 8 bytes: the magic is complete and picks layout 1, yet the record still lacks 96
    // bytes, so the read goes on returning false.
    send(make_record(104, MAGIC_SHORT, 0), 3, 5);
    EXPECT_FALSE(record_channel_read(&ch, out));
    EXPECT_EQ(record_channel_match_layout(&ch), 1u);
}

TEST_F(RecordChannelTest, ClosedPipeReadsAsNoDataAndKeepsThePartialRecord) {
    RecordChannel ch;
    record_channel_init_plain(&ch, read_end, 8);
    send(make_record(8, 0, 1), 0, 5);
    // The 5 bytes written before the close can still be read from the pipe. The first read buffers
    // them and the second finds just the closed end; neither may discard them.
    os_file_handle_close(&write_end);
    u8 out[8];
    EXPECT_FALSE(record_channel_read(&ch, out));
    EXPECT_FALSE(record_channel_read(&ch, out));
    EXPECT_EQ(ch.fill, 5u);

    RecordChannel none;
    record_channel_init_plain(&none, 0, 8);
    EXPECT_FALSE(record_channel_read(&none, out));
}

TEST(RecordChannelDeathTest, LayoutRulesAreAssertedAtCreation) {
    struct Case {
        RecordLayout layouts[3];
        u32 count;
        const char* message;
    };
    const Case cases[] = {
        {{{8, 0}}, 0, "assert triggered: layout count 0 out of bounds \\(1\\.\\.2\\)"},
        {{{8, 1}, {8, 2}, {8, 3}}, 3, "assert triggered: layout count 3 out of bounds \\(1\\.\\.2\\)"},
        {{{0, 0}}, 1, "assert triggered: rec_size 0 out of bounds \\(1\\.\\.512\\)"},
        {{{513, 0}}, 1, "assert triggered: rec_size 513 out of bounds \\(1\\.\\.512\\)"},
        {{{104, 7}, {296, 0}}, 2, "assert triggered: several layouts need a leading magic each"},
        {{{104, 7}, {3, 9}}, 2, "assert triggered: several layouts need a leading magic each"},
        {{{3, 7}}, 1, "assert triggered: rec_size 3 too small for a leading magic"},
    };
    for (const Case& c : cases) {
        RecordChannel ch;
        EXPECT_DEATH(record_channel_init(&ch, 0, c.layouts, c.count), c.message) << c.message;
    }
    // The limits themselves are accepted.
    RecordChannel ch;
    // 512 is the largest size, and 4 is the smallest that still holds a magic. Without a magic one
    // byte is enough, as the plain channel below shows.
    const RecordLayout edges[2] = {{512, 1}, {4, 2}};
    record_channel_init(&ch, 0, edges, 2);
    EXPECT_EQ(ch.layout_count, 2u);
    record_channel_init_plain(&ch, 0, 1);
    EXPECT_EQ(ch.layouts[0].rec_size, 1u);
}

}  // namespace
