/*
 * Drives a queue of byte clips through opening, writing, closing and reading, and checks what the
 * reader gets and what the queue reports. Clips are addressed by a u8 id but play in the order
 * they were opened, which the queue tracks as sequence numbers from 0. An open clip holds the
 * reader at its end until it is closed. Starts of clips leave markers, from which the clip now
 * heard is worked out.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qv/src/lib/clip_queue.h"
#include "qv/src/lib/memory.h"

namespace {

// Gives a test its own arena and a queue with 64 bytes per slot, small enough to fill by hand. The
// queue's buffers come from that arena, so q must not be used after TearDown.
struct ClipQueueTest : testing::Test {
    Arena* arena = nullptr;
    Allocator al;
    ClipStreamQueue q;
    void SetUp() override {
        arena = arena_create_raw(QV_MB(1), 0);
        arena_allocator(&al, arena);
        clip_queue_init(&q, &al, 64);
    }
    void TearDown() override { arena_destroy(arena); }

    // Writes a rising run such as 10, 11, 12, 13, so a later read shows which clip a byte came
    // from and whether the order held. Values wrap at 256.
    void write_bytes(u8 id, u8 first, u32 n) {
        std::vector<u8> b(n);
        for (u32 i = 0; i < n; i++) b[i] = (u8)(first + i);
        clip_queue_write(&q, id, b.data(), n);
    }
    std::vector<u8> read(u32 n) {
        // Two bytes beyond the request keep out[got] inside the vector even when the full n is
        // returned, and the 0xEE fill reveals a write past that count.
        std::vector<u8> out(n + 2, 0xEE);
        u32 got = clip_queue_read(&q, out.data(), n);
        EXPECT_EQ(out[got], 0xEE) << "wrote past the count it returned";
        out.resize(got);
        return out;
    }
};

}  // namespace

TEST_F(ClipQueueTest, ClipsPlayBackToBackInOpeningOrder) {
    for (u32 i = 0; i < CLIP_QUEUE_SLOTS; i++) {
        EXPECT_NE(q.slots[i].buffer, nullptr);
        EXPECT_EQ((uintptr_t)q.slots[i].buffer % 16, 0u);
        EXPECT_EQ(q.slots[i].capacity, 64u);
    }
    ASSERT_TRUE(clip_queue_open(&q, 5));
    ASSERT_TRUE(clip_queue_open(&q, 9));
    // The second clip is complete before the first: it still waits its turn.
    write_bytes(9, 100, 4);
    // Close returns the slot index, here 1 for the second clip opened. An unknown id gives
    // CLIP_QUEUE_SLOTS instead, one past the last valid index.
    EXPECT_EQ(clip_queue_close(&q, 9), 1u);
    write_bytes(5, 10, 4);
    EXPECT_TRUE(read(16).size() == 4);  // clip 5 is open: the reader waits at its end
    EXPECT_EQ(clip_queue_current_id(&q), 5);
    write_bytes(5, 14, 2);
    EXPECT_EQ(clip_queue_close(&q, 5), 0u);
    std::vector<u8> rest = read(16);
    EXPECT_EQ(rest, (std::vector<u8>{14, 15, 100, 101, 102, 103}));
    EXPECT_EQ(q.position, 5u);  // ten bytes in 2-byte units
    EXPECT_FALSE(clip_queue_busy(&q));
    // An empty queue is not yet done, since more clips could still be opened; it takes
    // clip_queue_finish to declare the end.
    EXPECT_FALSE(clip_queue_done(&q));
    clip_queue_finish(&q);
    EXPECT_TRUE(clip_queue_done(&q));
    EXPECT_EQ(clip_queue_current_id(&q), 0);
}

TEST_F(ClipQueueTest, EvenReadsOddTailsGapsAndOverflow) {
    clip_queue_set_gap(&q, 101);
    // The gap is rounded down to an even count, which keeps 2-byte units aligned: 101 becomes 100.
    EXPECT_EQ(q.gap_bytes, 100u);
    clip_queue_open(&q, 1);
    write_bytes(1, 0, 7);
    EXPECT_EQ(read(7).size(), 6u);  // at most an even count
    clip_queue_close(&q, 1);
    // One odd byte is left: the clip ends and the byte is dropped.
    clip_queue_open(&q, 2);
    write_bytes(2, 50, 2);
    clip_queue_close(&q, 2);
    std::vector<u8> out = read(200);
    // 100 zero bytes of gap plus the 2 bytes of clip 2. The leftover seventh byte of clip 1 must
    // not appear in front of them.
    ASSERT_EQ(out.size(), 102u);
    for (u32 i = 0; i < 100; i++) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[100], 50);
    EXPECT_EQ(out[101], 51);

    // A full buffer drops and counts the excess; unknown ids are ignored.
    clip_queue_open(&q, 3);
    write_bytes(3, 0, 60);
    write_bytes(3, 0, 10);
    write_bytes(77, 0, 10);
    ClipQueueStatus st;
    clip_queue_status(&q, &st);
    // 60 + 10 bytes go to a buffer of 64, so 64 stay and 6 are dropped. The 10 bytes sent to id 77
    // do not add to the count.
    EXPECT_EQ(st.dropped, 6u);
    EXPECT_EQ(st.buffered, 64u);
    EXPECT_EQ(st.active_slots, 1u);
    EXPECT_EQ(st.current_sequence, 2u);
    EXPECT_EQ(st.next_sequence, 3u);
    EXPECT_EQ(clip_queue_close(&q, 77), CLIP_QUEUE_SLOTS);
}

TEST_F(ClipQueueTest, SlotsRunOutAtTwelveAndRewindOnlyBeforeReading) {
    for (u32 i = 0; i < CLIP_QUEUE_SLOTS; i++) ASSERT_TRUE(clip_queue_open(&q, (u8)(i + 1)));
    EXPECT_FALSE(clip_queue_has_free_slot(&q));
    EXPECT_FALSE(clip_queue_open(&q, 13));
    EXPECT_TRUE(clip_queue_busy(&q));

    write_bytes(2, 0, 8);
    EXPECT_TRUE(clip_queue_rewind(&q, 2));
    EXPECT_EQ(clip_queue_find_id(&q, 2)->write_pos, 0u);
    write_bytes(1, 0, 8);
    read(4);
    EXPECT_FALSE(clip_queue_rewind(&q, 1));  // already read from
    EXPECT_FALSE(clip_queue_rewind(&q, 99));
    EXPECT_EQ(clip_queue_find_sequence(&q, 1)->id, 2);

    // Reset frees the slots and zeroes the position and markers but keeps the buffers, so the
    // queue can be used again without a new init.
    clip_queue_reset(&q);
    EXPECT_TRUE(clip_queue_has_free_slot(&q));
    EXPECT_FALSE(clip_queue_busy(&q));
    EXPECT_EQ(q.position, 0u);
    EXPECT_EQ(q.marker_count, 0u);
    EXPECT_NE(q.slots[0].buffer, nullptr);
}

TEST_F(ClipQueueTest, HeardFollowsTheMarkersBehindTheLatency) {
    for (u8 id : {4, 8}) {
        clip_queue_open(&q, id);
        write_bytes(id, 0, 20);
        clip_queue_close(&q, id);
    }
    EXPECT_EQ(clip_queue_heard(&q, 0), 0);  // nothing played yet
    read(40);
    ASSERT_EQ(q.marker_count, 2u);
    EXPECT_EQ(q.markers[0].position, 0u);
    EXPECT_EQ(q.markers[1].position, 10u);
    struct Case {
        u64 latency;
        u8 id;
    };
    // 40 bytes were read, so the position is 20 and the heard point is 20 minus the latency.
    // Latency 10 gives 10, which already belongs to the marker at 10 and so to clip 8; latency 11
    // gives 9, still clip 4. A latency of 1000 exceeds the position and must fall back to the
    // first clip, not wrap around.
    const Case cases[] = {{0, 8}, {10, 8}, {11, 4}, {20, 4}, {1000, 4}};
    for (const Case& c : cases) EXPECT_EQ(clip_queue_heard(&q, c.latency), c.id) << c.latency;
}

TEST_F(ClipQueueTest, MarkersStopAtSixtyFourUntilReset) {
    // Far more clips than slots pass through, which works because a closed clip that has been read
    // to its end gives its slot back before the next open.
    for (u32 i = 0; i < 70; i++) {
        ASSERT_TRUE(clip_queue_open(&q, (u8)(i + 1)));
        write_bytes((u8)(i + 1), 0, 2);
        clip_queue_close(&q, (u8)(i + 1));
        ASSERT_EQ(read(2).size(), 2u);
    }
    EXPECT_EQ(q.marker_count, CLIP_QUEUE_MARKERS);
    EXPECT_EQ(clip_queue_heard(&q, 0), 64);  // the last clip marked
    clip_queue_reset(&q);
    clip_queue_open(&q, 200);
    write_bytes(200, 0, 2);
    read(2);
    EXPECT_EQ(q.marker_count, 1u);
    EXPECT_EQ(clip_queue_heard(&q, 0), 200);
}
