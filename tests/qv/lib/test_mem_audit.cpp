/*
 * Exercises the memory audit directly through its C functions, with hand-built spans, headers and
 * region keys in place of real arenas. A typical test lays out bytes, lets the audit write guard
 * bytes, damages some of them, then compares the returned count, the stats and the captured log
 * lines with exact expected messages. The registry, ownership marks and problem counters outlive a
 * single test, so tests clear their slots, forget their regions and compare counters as
 * differences. Tests that need header, redzone, poison or leak checks skip themselves when
 * QV_MEM_AUDIT is off, and one test covers that off state.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Collects every log line while a test runs.
class MemAuditTest : public testing::Test {
protected:
    // The arena is a raw one, so it takes no registry slot of its own. The nonfatal flag belongs
    // to the thread and outlives a test, hence the reset here.
    void SetUp() override {
        arena = arena_create_raw(QV_MB(1), 0);
        arena_allocator(&allocator, arena);
        mem_audit_set_nonfatal(0);
    }
    void TearDown() override { arena_destroy(arena); }
    // Returns the messages in the order they were logged and fails the test on any line that is
    // not a warning tagged "lib". It reads a snapshot without clearing it, so a second call
    // returns the earlier lines again; loops call clear_lines() first.
    std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (const TestLogCapture::Line& l : log.snapshot()) {
            EXPECT_EQ(l.level, LOG_WARN);
            EXPECT_EQ(l.tag, "lib");
            out.push_back(l.message);
        }
        return out;
    }
    void clear_lines() { log.clear(); }

    TestLogCapture log;
    Arena* arena = nullptr;
    Allocator allocator;
};

// These callbacks read the number behind the entry's object pointer when they are called.
// fake_double returns a different value, so a row that mixed up committed with reserved or used
// would show.
u64 fake_size(void* object) { return *(u64*)object; }
u64 fake_double(void* object) { return *(u64*)object * 2; }

}  // namespace

// ---------------------------------------------------------------------------
// Registry

TEST_F(MemAuditTest, RegistrySnapshotListsLiveEntries) {
    u64 size = 4096;
    // The label starts out null and is supplied later through the slot, as happens with an arena
    // that is named after it was created.
    MemAuditEntry e = {"some/file.cpp", nullptr, 42, "tlsf", fake_size, fake_double, fake_size, &size};
    u32 slot = mem_audit_register(&e);
    ASSERT_NE(slot, MEM_AUDIT_SLOT_NONE);
    mem_audit_label_arena(slot, &size, "test: heap");
    size = 100;  // sizes are read when the snapshot is taken

    // Rows without a label are passed over, since strcmp must not get a null pointer. The result
    // points into the snapshot, so the row is read before the next snapshot is taken.
    auto find = [](const MemAuditSnapshot* s) -> const MemAuditSnapshotRow* {
        for (u32 i = 0; i < s->count; ++i) {
            if (s->rows[i].label && strcmp(s->rows[i].label, "test: heap") == 0) return &s->rows[i];
        }
        return nullptr;
    };
    const MemAuditSnapshotRow* row = find(mem_audit_snapshot());
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->file, "some/file.cpp");
    EXPECT_EQ(row->line, 42);
    EXPECT_STREQ(row->kind, "tlsf");
    EXPECT_EQ(row->reserved, 100u);
    // Twice the current 100, not twice the 4096 that size held at registration.
    EXPECT_EQ(row->committed, 200u);
    EXPECT_EQ(row->used, 100u);

    mem_audit_clear_slot(slot);
    EXPECT_EQ(find(mem_audit_snapshot()), nullptr);
    // Unregistered slots are ignored.
    mem_audit_clear_slot(MEM_AUDIT_SLOT_NONE);
    // The sentinel slot stands for a registration that found no room, so callers may pass it on
    // without testing for it.
    mem_audit_label_arena(MEM_AUDIT_SLOT_NONE, nullptr, "x");
}

TEST_F(MemAuditTest, RegistryFillsAndReusesClearedSlots) {
    u64 size = 1;
    MemAuditEntry e = {"fill.cpp", "fill", 1, "arena", fake_size, fake_size, fake_size, &size};
    std::vector<u32> mine;
    // Takes whatever slots are still free until registration is refused. The size assertion ends
    // the loop if a refusal never comes.
    for (;;) {
        u32 slot = mem_audit_register(&e);
        if (slot == MEM_AUDIT_SLOT_NONE) break;
        mine.push_back(slot);
        ASSERT_LE(mine.size(), (size_t)MEM_AUDIT_REGISTRY_CAPACITY);
    }
    ASSERT_FALSE(mine.empty());
    // Compares the whole registry, not mine.size(), because other live entries may already hold
    // slots.
    EXPECT_EQ(mem_audit_snapshot()->count, (u32)MEM_AUDIT_REGISTRY_CAPACITY);
    EXPECT_EQ(mem_audit_register(&e), MEM_AUDIT_SLOT_NONE);

    // With exactly one slot free, the next registration has only that one to return. The index is
    // valid even when the loop obtained a single slot.
    const u32 freed = mine[mine.size() / 2];
    mem_audit_clear_slot(freed);
    EXPECT_EQ(mem_audit_register(&e), freed);
    EXPECT_EQ(mem_audit_register(&e), MEM_AUDIT_SLOT_NONE);
    // The freed slot was handed out again to this test, so the list still names what it holds.
    // Leaving the registry full would refuse registrations in later tests.
    for (u32 slot : mine) mem_audit_clear_slot(slot);
}

// ---------------------------------------------------------------------------
// Span sets

struct SpanCase {
    const char* name;
    std::vector<std::pair<u64, u64>> spans;  // {start, size}, plain
    // Expected number of spans whose pad, the guard bytes behind the span, is examined.
    u32 checked;
    // Expected number of spans passed over because another span gets in the way of their pad. A
    // span can count as neither: one with no room before the end of the block, an empty one, or
    // the shorter of two with the same start.
    u32 skipped;
};

TEST_F(MemAuditTest, SpanPadsCheckedSkippedOrIgnored) {
    // In the second case the first span ends at 100 and its pad would run over the span at 200, so
    // it is skipped, while the second span's pad from 300 is free. In the third, 800 leaves just
    // 200 bytes before the end, too few for a pad. In the fifth, the inner span covers 50 to 200,
    // so byte 100 is its data and only the pad from 200 is checked.
    const SpanCase cases[] = {
        {"apart", {{0, 100}, {400, 100}}, 2, 0},
        {"next starts inside the pad", {{0, 100}, {200, 100}}, 1, 1},
        {"no room before the end", {{0, 800}}, 0, 0},
        {"same start: the longer owns the pad", {{0, 50}, {0, 100}}, 1, 0},
        {"a span inside another reaching past it", {{0, 100}, {50, 150}}, 1, 1},
        {"empty spans are ignored", {{0, 0}, {10, 0}}, 0, 0},
    };
    std::vector<u8> buf(1000, 0);
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemAuditSpans* set = mem_audit_spans_create(buf.data(), buf.size(), "blob", &allocator);
        ASSERT_NE(set, nullptr);
        for (auto& s : c.spans) mem_audit_spans_add_plain(set, s.first, s.second, nullptr, 0);
        MemAuditTarget target = {set, buf.data(), buf.size(), 1};
        // Must follow the adding of spans, since the pads are placed from the recorded spans. The
        // buffer holds zeros until then, which the check would take for overruns.
        mem_audit_target_fill_pads(&target);
        MemAuditStats st;
        EXPECT_EQ(mem_audit_target_check(&target, &st), 0u);
        // Empty spans still count here although no pad belongs to them.
        EXPECT_EQ(st.spans, (u32)c.spans.size());
        EXPECT_EQ(st.checked, c.checked);
        EXPECT_EQ(st.skipped, c.skipped);
        EXPECT_EQ(st.overruns, 0u);
        mem_audit_spans_destroy(set);
    }
    EXPECT_TRUE(warnings().empty());
}

// The reported length runs from the end of the span to the last changed byte, even if the bytes
// between are intact.
TEST_F(MemAuditTest, SpanOverrunsReportTheFurthestByte) {
    std::vector<u8> buf(1000, 0);
    struct Case {
        u64 write_at;
        const char* expected;
    };
    // Span 0 ends at 100 and span 1 at 500. A write at 100 is 1 byte past, one at 355 is 355 - 100
    // + 1 = 256 bytes past, and one at 520 is 520 - 500 + 1 = 21 bytes past. Span 1 was added
    // without a call site, so its message carries no file or line.
    const Case cases[] = {
        {100, qv_test_msg(MEM_AUDIT_MSG_SPAN_WROTE_BYTES_PAST, "blob", "0", "1", "writer.cpp", "12")},
        {355, qv_test_msg(MEM_AUDIT_MSG_SPAN_WROTE_BYTES_PAST, "blob", "0", "256", "writer.cpp", "12")},
        {520, qv_test_msg(MEM_AUDIT_MSG_SPAN_WROTE_BYTES_PAST_END, "blob", "1", "21")},
    };
    for (const Case& c : cases) {
        clear_lines();
        MemAuditSpans* set = mem_audit_spans_create(buf.data(), buf.size(), "blob", &allocator);
        mem_audit_spans_add_plain(set, 0, 100, "writer.cpp", 12);
        mem_audit_spans_add_plain(set, 400, 100, nullptr, 0);
        MemAuditTarget target = {set, buf.data(), buf.size(), 1};
        mem_audit_target_fill_pads(&target);
        buf[c.write_at] = 7;
        // Both counters keep running across tests, so only their growth means something.
        const u32 before = mem_audit_problems();
        const u32 before_thread = mem_audit_thread_problems();
        MemAuditStats st;
        EXPECT_EQ(mem_audit_spans_check(set, &st), 1u);
        EXPECT_EQ(st.overruns, 1u);
        // A damaged span counts as checked as well as overrun.
        EXPECT_EQ(st.checked, 2u);
        EXPECT_EQ(mem_audit_problems(), before + 1);
        EXPECT_EQ(mem_audit_thread_problems(), before_thread + 1);
        EXPECT_EQ(warnings(), std::vector<std::string>{c.expected});
        mem_audit_spans_destroy(set);
        // Back to zeros, so the next case depends on its own fill for its guard bytes.
        buf.assign(buf.size(), 0);
    }
}

TEST_F(MemAuditTest, OnlyPlainSpansAndEnabledTargetsAreChecked) {
    std::vector<u8> buf(1000, 0);
    MemAuditSpans* set = mem_audit_spans_create(buf.data(), buf.size(), nullptr, &allocator);
    // A set created without a label gets a default one for its messages.
    EXPECT_STREQ(set->label, "block");
    mem_audit_spans_add(set, 0, 100, 3, nullptr, 0);  // a non-plain kind: recorded, never checked
    MemAuditTarget target = {set, buf.data(), buf.size(), 0};
    mem_audit_target_fill_pads(&target);  // disabled: nothing written
    EXPECT_EQ(buf[100], 0);
    // Byte 100 is the first one past the span, so this would be reported if the span were looked
    // at.
    buf[100] = 1;
    MemAuditStats st;
    EXPECT_EQ(mem_audit_target_check(&target, &st), 0u);
    EXPECT_EQ(st.spans, 1u);
    // The counters are unsigned, so a zero sum shows that none of the three moved.
    EXPECT_EQ(st.checked + st.skipped + st.overruns, 0u);
    // With the target enabled, the kind of the span is now the only thing that keeps it from being
    // checked.
    target.enabled = 1;
    EXPECT_EQ(mem_audit_target_check(&target, &st), 0u);
    EXPECT_EQ(st.checked, 0u);
    EXPECT_EQ(mem_audit_spans_check(nullptr, &st), 0u);
    // A null set still overwrites the stats: the count was 1 after the check before.
    EXPECT_EQ(st.spans, 0u);
    mem_audit_spans_destroy(set);
    EXPECT_TRUE(warnings().empty());
}

// The arguments after the set are the span index, the offset in the block, the length and the call
// site. The offset counts from the start of the block, not of the span.
TEST_F(MemAuditTest, CheckWrite) {
    std::vector<u8> buf(1000, 0);
    MemAuditSpans* set = mem_audit_spans_create(buf.data(), buf.size(), "blob", &allocator);
    mem_audit_spans_add_plain(set, 0, 100, nullptr, 0);
    mem_audit_spans_add_plain(set, 200, 50, nullptr, 0);
    // Without a set there is nothing to compare with, so any index and length is accepted.
    EXPECT_TRUE(mem_audit_check_write(nullptr, 9, 0, 1 << 20, "w.cpp", 1));
    EXPECT_TRUE(mem_audit_check_write(set, 0, 0, 100, "w.cpp", 1));
    // 240 + 10 = 250 is exactly the end of span 1, which is exclusive, so the write fits.
    EXPECT_TRUE(mem_audit_check_write(set, 1, 240, 10, "w.cpp", 1));
    EXPECT_TRUE(warnings().empty());

    // The set holds spans 0 and 1, so index 2 names none, whatever the range.
    EXPECT_FALSE(mem_audit_check_write(set, 2, 0, 1, "w.cpp", 5));
    EXPECT_FALSE(mem_audit_check_write(set, 0, 95, 10, "w.cpp", 7));
    // The end, 210, lies inside span 1, but the start at 190 lies before its 200; both ends have
    // to be tested.
    EXPECT_FALSE(mem_audit_check_write(set, 1, 190, 20, "w.cpp", 8));
    // 50 plus this length wraps round to 39, which is below the span's end of 100. Comparing the
    // sum alone would accept the write.
    EXPECT_FALSE(mem_audit_check_write(set, 0, 50, ~0ull - 10, "w.cpp", 9));  // length wraps
    const std::vector<std::string> expected = {
        qv_test_msg(MEM_AUDIT_MSG_WRITE_NAMES_SPAN_ONLY, "blob", "2", "2", "w.cpp", "5"),
        qv_test_msg(MEM_AUDIT_MSG_WRITE_BYTES_OUTSIDE_SPAN, "blob", "10", "95", "0", "0", "100", "w.cpp", "7"),
        qv_test_msg(MEM_AUDIT_MSG_WRITE_BYTES_OUTSIDE_SPAN, "blob", "20", "190", "1", "200", "250", "w.cpp", "8"),
        qv_test_msg(MEM_AUDIT_MSG_WRITE_BYTES_OUTSIDE_SPAN, "blob", "18446744073709551605", "50",
                    "0", "0", "100", "w.cpp", "9"),
    };
    EXPECT_EQ(warnings(), expected);
    mem_audit_spans_destroy(set);
}

TEST_F(MemAuditTest, SpanSetCreationAndGrowth) {
    u8 byte = 0;
    EXPECT_EQ(mem_audit_spans_create(nullptr, 10, "x", &allocator), nullptr);
    EXPECT_EQ(mem_audit_spans_create(&byte, 0, "x", &allocator), nullptr);
    EXPECT_EQ(mem_audit_spans_create(&byte, 1, "x", nullptr), nullptr);

    // Filled with the guard byte from the start, so the check below finds intact pads without a
    // fill step.
    std::vector<u8> buf(100000, MEM_AUDIT_GUARD_BYTE);
    MemAuditSpans* set = mem_audit_spans_create(buf.data(), buf.size(), "grow", &allocator);
    EXPECT_EQ(set->capacity, 64u);
    EXPECT_EQ(set->count, 0u);
    EXPECT_EQ(set->max_spans, 0u);
    // The 100 spans pass the first capacity of 64 and force one doubling. They lie 500 bytes apart
    // so that pads never meet, and they alternate between two kinds, of which one is plain.
    for (u32 i = 0; i < 100; ++i) mem_audit_spans_add(set, i * 500, 10, i % 2 ? 1 : -1, "g.cpp", (i32)i);
    EXPECT_EQ(set->count, 100u);
    EXPECT_EQ(set->capacity, 128u);
    // Growing may move the records, so the early ones are compared as well as the late ones.
    for (u32 i = 0; i < 100; ++i) {
        EXPECT_EQ(set->spans[i].start, i * 500u);
        EXPECT_EQ(set->spans[i].line, (i32)i);
        EXPECT_EQ(set->spans[i].kind, i % 2 ? 1 : -1);
    }
    MemAuditStats st;
    mem_audit_spans_check(set, &st);
    EXPECT_EQ(st.spans, 100u);
    // Half of the spans are of the plain kind, and just those have their pads checked.
    EXPECT_EQ(st.checked, 50u);
    EXPECT_EQ(st.overruns, 0u);
    mem_audit_spans_destroy(set);
    mem_audit_spans_destroy(nullptr);
}

TEST_F(MemAuditTest, ScratchSpanSetsRestoreTheScratchArena) {
    std::vector<u8> buf(1000, MEM_AUDIT_GUARD_BYTE);
    // Runs the same checks on whichever scratch arena the calling thread uses. The position must
    // be unchanged after refused creations and after the set is destroyed.
    auto run = [&buf](Arena* scratch) {
        const u64 pos = scratch->pos;
        EXPECT_EQ(mem_audit_spans_create_temp(nullptr, 10, "x"), nullptr);
        EXPECT_EQ(mem_audit_spans_create_temp(buf.data(), 0, "x"), nullptr);
        EXPECT_EQ(scratch->pos, pos);
        MemAuditSpans* set = mem_audit_spans_create_temp(buf.data(), buf.size(), "scratch");
        ASSERT_NE(set, nullptr);
        EXPECT_GT(scratch->pos, pos);
        EXPECT_EQ(allocator_get_arena(set->allocator), scratch);
        // The spans touch, so each one up to index 68 has its neighbour where its pad would begin.
        // Only the last, at byte 69, has a free pad, hence one checked out of 70.
        for (u32 i = 0; i < 70; ++i) mem_audit_spans_add_plain(set, i, 1, nullptr, 0);
        MemAuditStats st;
        mem_audit_spans_check(set, &st);
        EXPECT_EQ(st.spans, 70u);
        EXPECT_EQ(st.checked, 1u);
        EXPECT_EQ(st.overruns, 0u);
        mem_audit_spans_destroy(set);
        EXPECT_EQ(scratch->pos, pos);
    };
    // Without a context the fallback arena serves.
    std::thread([&] { run(tctx_fallback_arena()); }).join();
    // Slot 62: no other test of this program installs it.
    static ThreadContext ctx;
    tctx_create(&ctx, 62, 63, nullptr, nullptr, QV_MB(1), 0);
    std::thread([&] {
        tctx_set(&ctx);
        // Moves the scratch position off its start, so destroying the set has to restore the saved
        // position and cannot pass by resetting the arena to zero.
        arena_push(ctx.temp[0], 16, 16, 0);
        run(ctx.temp[0]);
        // Detaches the context before the thread ends, as ctx is static and outlives it.
        tctx_set(nullptr);
    }).join();
}

// ---------------------------------------------------------------------------
// Allocation checks

// A region laid out as an arena would lay it out in an audit build:
// [header][payload][redzone] ... with each header naming the previous payload.
struct FakeRegion {
    // Not initialised here; the tests clear it before the first push, so bytes that the audit
    // leaves alone read as zero.
    u8 buffer[1024];
    // Payload offsets in push order, from which the next header takes its link. The tests push at
    // most three.
    u64 offsets[8];
    u32 count = 0;
    u64 pos = 0;
    // Returns the payload's offset in buffer. With a 24-byte header and a 32-byte redzone, pushes
    // of 16, 16 and 8 bytes land at 24, 96 and 168: the first ends at 24 + 16 + 32 = 72, and the
    // second payload follows after its own header.
    u64 push(u32 size, const char* file, u32 line) {
        const u64 payload = pos + MEM_AUDIT_HEADER_BYTES;
        // Zero marks the first allocation. It can't be mistaken for a real link, because a header
        // precedes each payload and no payload starts at 0.
        const u32 prev = count ? (u32)offsets[count - 1] : 0;
        // Writes the redzone behind the payload too, so the size must be final or be changed
        // through mem_audit_header_resize.
        mem_audit_header_write(buffer + payload, size, prev, file, line);
        offsets[count++] = payload;
        pos = payload + size + MEM_AUDIT_REDZONE;
        return payload;
    }
};

TEST_F(MemAuditTest, HeadersAndRedzones) {
    if (!QV_MEM_AUDIT) GTEST_SKIP() << "allocation checks are off in this build";
    FakeRegion r;
    memset(r.buffer, 0, sizeof(r.buffer));
    const u64 p = r.push(10, "a.cpp", 3);
    EXPECT_EQ(mem_audit_header_size(r.buffer + p), 10u);
    for (u32 i = 0; i < MEM_AUDIT_REDZONE; ++i) EXPECT_EQ(r.buffer[p + 10 + i], MEM_AUDIT_GUARD_BYTE);
    // The first byte after the redzone keeps its zero, which bounds the write.
    EXPECT_EQ(r.buffer[p + 10 + MEM_AUDIT_REDZONE], 0);

    // Resizing rewrites the header and lays a full redzone behind the new end; without it a later
    // walk would look for guard bytes in the wrong place.
    mem_audit_header_resize(r.buffer + p, 20);
    EXPECT_EQ(mem_audit_header_size(r.buffer + p), 20u);
    for (u32 i = 0; i < MEM_AUDIT_REDZONE; ++i) EXPECT_EQ(r.buffer[p + 20 + i], MEM_AUDIT_GUARD_BYTE);

    r.buffer[p - MEM_AUDIT_HEADER_BYTES + 4] ^= 1;  // the size no longer matches its check word
    // A damaged header reports size 0, so callers never work with a corrupted length.
    EXPECT_EQ(mem_audit_header_size(r.buffer + p), 0u);
    r.buffer[p + 30] = 0;
    mem_audit_header_resize(r.buffer + p, 40);  // refused: the header is damaged
    EXPECT_EQ(r.buffer[p + 30], 0);

    u8 block[16] = {};
    // Covers bytes 4 to 11 of the block; the neighbours on both sides are tested for a write that
    // is off by one.
    mem_audit_poison(block + 4, 8);
    EXPECT_EQ(block[3], 0);
    EXPECT_EQ(block[4], MEM_AUDIT_GUARD_BYTE);
    EXPECT_EQ(block[11], MEM_AUDIT_GUARD_BYTE);
    EXPECT_EQ(block[12], 0);
    mem_audit_poison(nullptr, 8);
}

TEST_F(MemAuditTest, ChainWalkFindsOverrunsAndDamage) {
    if (!QV_MEM_AUDIT) GTEST_SKIP() << "allocation checks are off in this build";
    FakeRegion r;
    memset(r.buffer, 0, sizeof(r.buffer));
    r.push(16, "first.cpp", 1);
    const u64 second = r.push(16, "second.cpp", 2);
    const u64 third = r.push(8, nullptr, 0);
    MemAuditStats st;
    // The walk starts at the newest payload offset and follows the links in the headers back to
    // older ones.
    EXPECT_EQ(mem_audit_check_chain(&r, r.buffer, third, 0, "pool", &st), 0u);
    EXPECT_EQ(st.spans, 3u);
    EXPECT_EQ(st.checked, 3u);
    EXPECT_EQ(st.skipped, 0u);

    r.buffer[second + 16 + 2] = 0x11;  // three bytes past the second allocation
    r.buffer[third + 8] = 0x22;
    // Two allocations are damaged, so the count is two. The null label shows up as "arena" in the
    // messages.
    EXPECT_EQ(mem_audit_check_chain(&r, r.buffer, third, 0, nullptr, &st), 2u);
    EXPECT_EQ(st.overruns, 2u);
    // The newest allocation comes first, following the direction of the walk. The third was pushed
    // without a call site and gets the message that has none.
    const std::vector<std::string> expected = {
        qv_test_msg(MEM_AUDIT_MSG_WROTE_BYTES_PAST_BYTE_ALLOCATION, "arena", "1", "8"),
        qv_test_msg(MEM_AUDIT_MSG_WROTE_BYTES_PAST_BYTE, "arena", "3", "16", "second.cpp", "2"),
    };
    EXPECT_EQ(warnings(), expected);

    // The walk stops at the lowest offset given and reports a damaged header.
    EXPECT_EQ(mem_audit_check_chain(&r, r.buffer, third, second, "pool", &st), 1u);
    // Only the third allocation is visited: the one that sits at the given lowest offset is left
    // out.
    EXPECT_EQ(st.spans, 1u);
    r.buffer[second - MEM_AUDIT_HEADER_BYTES] ^= 0xFF;
    mem_audit_check_chain(&r, r.buffer, third, 0, "pool", &st);
    EXPECT_EQ(st.spans, 1u);
    // The second header holds the link to the first allocation, so once it is damaged the walk has
    // to end there and the first goes uncounted.
    EXPECT_EQ(st.skipped, 1u);

    // Shared regions are not walked; neither is a null buffer.
    mem_audit_share(&r);
    // The overrun behind the third allocation is still in the buffer, so a zero here can only mean
    // that no walk took place.
    EXPECT_EQ(mem_audit_check_chain(&r, r.buffer, third, 0, "pool", &st), 0u);
    EXPECT_EQ(st.spans, 0u);
    // Drops the shared mark from this stack address, which a later object may reuse.
    mem_audit_forget(&r);
    EXPECT_EQ(mem_audit_check_chain(&r, nullptr, third, 0, "pool", &st), 0u);
}

TEST_F(MemAuditTest, OwnershipAcrossThreads) {
    // Only the addresses serve as region keys; the integers themselves are not used.
    int region_storage[2] = {};
    const void* region = &region_storage[0];
    const void* tracked = &region_storage[1];
    EXPECT_FALSE(mem_audit_owned(region));
    EXPECT_TRUE(mem_audit_claim(region));
    // Claiming again on the owning thread succeeds and changes nothing.
    EXPECT_TRUE(mem_audit_claim(region));
    EXPECT_TRUE(mem_audit_owned(region));
    EXPECT_FALSE(mem_audit_is_shared(region));

    // Both start as 1, so the false results below must have come from the other thread.
    b32 other_claim = 1, other_owned = 1;
    std::thread([&] {
        other_claim = mem_audit_claim(region);
        other_owned = mem_audit_owned(region);  // marks it shared
    }).join();
    EXPECT_FALSE(other_claim);
    EXPECT_FALSE(other_owned);
    EXPECT_TRUE(mem_audit_is_shared(region));
    // This holds even for the thread that first claimed it; only forgetting the region makes it
    // claimable again.
    EXPECT_FALSE(mem_audit_claim(region));  // shared regions belong to nobody

    mem_audit_track(tracked);
    EXPECT_TRUE(mem_audit_owned(tracked));
    EXPECT_FALSE(mem_audit_is_shared(tracked));
    // Tracked is a state apart from shared: the region is still owned, but this broader test
    // includes it.
    EXPECT_TRUE(mem_audit_is_shared_or_tracked(tracked));

    mem_audit_forget(region);
    mem_audit_forget(tracked);
    EXPECT_FALSE(mem_audit_is_shared_or_tracked(region));
    std::thread([&] { other_claim = mem_audit_claim(region); }).join();
    EXPECT_TRUE(other_claim);
    mem_audit_forget(region);
    EXPECT_FALSE(mem_audit_claim(nullptr));
}

// Gives the slot where probing for a key starts. The two tests below need it to agree with the
// audit's own tables, or their keys would not collide and would test nothing. The mask works only
// for a capacity that is a power of two.
static u32 home_slot(u64 key, u32 capacity) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return (u32)key & (capacity - 1);
}

// Reads the calling thread's table, so it must run on the thread that made the claims. A result of
// 2 would mean that a key was entered twice.
static u32 rows_with_key(u64 key) {
    u32 n = 0;
    for (const MemAuditHighWater& row : mem_audit_thread_state()->high_water) n += row.key == key;
    return n;
}

TEST_F(MemAuditTest, ForgettingKeepsLaterHighWaterRowsReachable) {
    // Two fake region keys that share a home row, so the second probes past the first.
    const u64 a = 0x7000000;
    // Searches upward for a colliding key. The keys are plain numbers cast to pointers and are
    // never dereferenced.
    u64 b = a + 1;
    while (home_slot(b, MEM_AUDIT_HIGH_WATER_CAPACITY) != home_slot(a, MEM_AUDIT_HIGH_WATER_CAPACITY)) b++;
    // The high-water table belongs to the thread, so a new thread keeps rows from other tests out
    // of the probe sequence.
    std::thread([&] {
        ASSERT_TRUE(mem_audit_claim((const void*)a));
        ASSERT_TRUE(mem_audit_claim((const void*)b));
        mem_audit_forget((const void*)a);
        // Re-claiming b resets its row; it must find the row it has, not add a second.
        mem_audit_claim((const void*)b);
        // If the hole left by a ended the search, b would not be found and the claim would add a
        // second row for it.
        EXPECT_EQ(rows_with_key(b), 1u);
        EXPECT_EQ(rows_with_key(a), 0u);
        mem_audit_forget((const void*)b);
        mem_audit_forget((const void*)b);
        EXPECT_EQ(rows_with_key(b), 0u);
    }).join();
}

TEST_F(MemAuditTest, ForgettingKeepsLaterOwnersReachable) {
    if (!QV_MEM_AUDIT) GTEST_SKIP() << "allocation checks are off in this build";
    // Three fake region keys that share a home slot of the ownership table, claimed in order:
    // b probes past a, and c takes the slot a leaves.
    const u64 a = 0x9000000;
    // Like the search for a colliding high-water key, but against the capacity of the ownership
    // table.
    u64 b = a + 1;
    while (home_slot(b, MEM_AUDIT_OWNERSHIP_CAPACITY) != home_slot(a, MEM_AUDIT_OWNERSHIP_CAPACITY)) b++;
    u64 c = b + 1;
    while (home_slot(c, MEM_AUDIT_OWNERSHIP_CAPACITY) != home_slot(a, MEM_AUDIT_OWNERSHIP_CAPACITY)) c++;
    // Released memory is passed apart from the region key, so a real buffer can stand behind a
    // made-up key.
    alignas(16) u8 mem[64];
    const void* region = (const void*)b;
    u32 problems = 0;
    std::thread([&] {
        ASSERT_TRUE(mem_audit_claim((const void*)a));
        ASSERT_TRUE(mem_audit_claim(region));
        mem_audit_on_release(region, mem, sizeof mem, sizeof mem);
        memset(mem, 0x33, sizeof mem);  // handed out again and written
        // A region that collided with b's goes: b is still this thread's, and its release poisons.
        mem_audit_forget((const void*)a);
        EXPECT_TRUE(mem_audit_owned(region));
        // Had b's entry become unreachable, this thread would no longer count as its owner and the
        // bytes would keep their 0x33.
        mem_audit_on_release(region, mem, sizeof mem, sizeof mem);
        EXPECT_EQ(mem[0], MEM_AUDIT_GUARD_BYTE);
        EXPECT_EQ(mem[63], MEM_AUDIT_GUARD_BYTE);
        // A new region takes the freed slot; b's reuse is checked against the poison it now holds.
        ASSERT_TRUE(mem_audit_claim((const void*)c));
        // Lets a finding be counted instead of trapping, which would end the whole test program.
        mem_audit_set_nonfatal(1);
        const u32 before = mem_audit_thread_problems();
        mem_audit_check_reuse(region, 0, mem, sizeof mem, "pool");
        // Only the difference leaves the thread; it is tested after the join.
        problems = mem_audit_thread_problems() - before;
        mem_audit_set_nonfatal(0);
        mem_audit_forget(region);
        EXPECT_FALSE(mem_audit_owned(region));
        // Forgetting b must not cut off c either, which shares the same home slot.
        EXPECT_TRUE(mem_audit_claim((const void*)c));
        mem_audit_forget((const void*)c);
    }).join();
    EXPECT_EQ(problems, 0u);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(MemAuditTest, ReleasedMemoryWrittenThrough) {
    if (!QV_MEM_AUDIT) GTEST_SKIP() << "allocation checks are off in this build";
    alignas(16) u8 mem[256];
    memset(mem, 0x33, sizeof(mem));
    const void* region = mem;
    ASSERT_TRUE(mem_audit_claim(region));
    // The last argument is the end offset of the released range, 64 + 128 = 192, and becomes the
    // region's high-water mark.
    mem_audit_on_release(region, mem + 64, 128, 192);  // bytes [64, 192) released
    EXPECT_EQ(mem[63], 0x33);
    EXPECT_EQ(mem[64], MEM_AUDIT_GUARD_BYTE);
    EXPECT_EQ(mem[191], MEM_AUDIT_GUARD_BYTE);
    EXPECT_EQ(mem[192], 0x33);

    // Intact poison and zeroes pass; memory above the high-water mark is not examined.
    memset(mem + 64, 0, 8);
    mem_audit_check_reuse(region, 64, mem + 64, 128, "pool");
    mem_audit_check_reuse(region, 192, mem + 192, 64, "pool");
    EXPECT_TRUE(warnings().empty());

    mem[64 + 100] = 7;
    mem_audit_set_nonfatal(1);
    const u32 before = mem_audit_thread_problems();
    // Asks for 200 bytes from offset 96, but only the 96 below the high-water mark of 192 are
    // examined, which also keeps the read inside mem. The bad byte sits at 164 - 96 = 68, so the
    // message says byte 68 of 96.
    mem_audit_check_reuse(region, 96, mem + 96, 200, nullptr);
    EXPECT_EQ(mem_audit_thread_problems(), before + 1);
    char address[32];
    snprintf(address, sizeof(address), "%llx", (unsigned long long)(uintptr_t)(mem + 96));
    EXPECT_EQ(warnings(), std::vector<std::string>{
              qv_test_msg(MEM_AUDIT_MSG_RELEASED_MEMORY_WRITTEN_THROUGH, "arena", address, "68", "96", "7")});
    mem_audit_set_nonfatal(0);

    // Nonfatal has to be off again by now, or the call would log and return. The same bad byte is
    // number 164 - 64 = 100 when counted from offset 64. The trap hits a child process, so this
    // one carries on.
    EXPECT_EXIT(mem_audit_check_reuse(region, 64, mem + 64, 128, "pool"), testing::KilledBySignal(SIGTRAP),
                "mem audit: pool released memory at [0-9a-f]+ was written through \\(byte 100 of 128, value 7\\)"
                ".*assert triggered: mem audit: write through a released pointer");

    // Another thread's release of this region only marks it shared.
    std::thread([&] { mem_audit_on_release(region, mem, 8, 256); }).join();
    EXPECT_TRUE(mem_audit_is_shared(region));
    // No poison was written: a thread that does not own the region must not touch memory the owner
    // may be using.
    EXPECT_EQ(mem[0], 0x33);
    mem_audit_forget(region);
}

TEST_F(MemAuditTest, LeakReportGroupsBySite) {
    if (!QV_MEM_AUDIT) GTEST_SKIP() << "allocation checks are off in this build";
    mem_audit_leaks_begin(nullptr);
    // A count begun without a label reports nothing.
    EXPECT_EQ(mem_audit_leaks_report(), 0u);
    EXPECT_TRUE(warnings().empty());

    mem_audit_leaks_begin("heap");
    const char* f1 = "one.cpp";
    const char* f2 = "two.cpp";
    mem_audit_leak_add(10, f1, 1);
    mem_audit_leak_add(300, f2, 2);
    mem_audit_leak_add(40, nullptr, 0);
    mem_audit_leak_add(30, f1, 1);
    mem_audit_leak_add(40, f2, 3);
    const u32 before = mem_audit_thread_problems();
    // Returns the number of blocks, while the problem counter goes up by one for the whole report.
    EXPECT_EQ(mem_audit_leaks_report(), 5u);
    EXPECT_EQ(mem_audit_thread_problems(), before + 1);
    const std::vector<std::string> expected = {
        qv_test_msg(MEM_AUDIT_MSG_LEAKED_BLOCK_S_BYTES, "heap", "5", "420", "4"),
        qv_test_msg(MEM_AUDIT_MSG_BLOCK_S_BYTES, "two.cpp", "2", "1", "300"),
        qv_test_msg(MEM_AUDIT_MSG_BLOCK_S_BYTES, "one.cpp", "1", "2", "40"),
        qv_test_msg(MEM_AUDIT_MSG_NO_CALL_SITE_BLOCK, "1", "40"),
        qv_test_msg(MEM_AUDIT_MSG_BLOCK_S_BYTES, "two.cpp", "3", "1", "40"),
    };
    EXPECT_EQ(warnings(), expected);
    EXPECT_EQ(mem_audit_leaks_report(), 0u);  // the report ended the count
}

TEST_F(MemAuditTest, LeakSitesPastTheTableAreUngrouped) {
    if (!QV_MEM_AUDIT) GTEST_SKIP() << "allocation checks are off in this build";
    mem_audit_leaks_begin("pool");
    // One site more than the table holds, made distinct by the line number alone.
    for (u32 i = 0; i < MEM_AUDIT_LEAK_SITES + 1; ++i) mem_audit_leak_add(1, "many.cpp", i + 1);
    EXPECT_EQ(mem_audit_leaks_report(), 129u);
    std::vector<std::string> w = warnings();
    // One heading, 128 site lines and a closing line for the block that found no place in the
    // table. That block is still part of the totals in the heading.
    ASSERT_EQ(w.size(), 1u + 128u + 1u);
    EXPECT_EQ(w.front(), qv_test_msg(MEM_AUDIT_MSG_LEAKED_BLOCK_S_BYTES, "pool", "129", "129", "128"));
    EXPECT_EQ(w[1], qv_test_msg(MEM_AUDIT_MSG_BLOCK_S_BYTES, "many.cpp", "1", "1", "1"));
    EXPECT_EQ(w.back(), qv_test_msg(MEM_AUDIT_MSG_FURTHER_BLOCK_S_NOT, "1", "128"));
}

TEST_F(MemAuditTest, ExactArenaWarningOnce) {
    if (!QV_MEM_AUDIT) GTEST_SKIP() << "allocation checks are off in this build";
    // The warning is once per process: check it in a fresh one.
    const std::vector<std::string> expected = {
        qv_test_msg(MEM_AUDIT_MSG_ARENA_BYTES_SIZED_EXACTLY, "4096")};
    // The child compares its own captured lines and passes the verdict out as its exit code. The
    // 8192 call must stay silent, as the 4096 call has used up the single warning.
    EXPECT_EXIT(
        {
            mem_audit_thread_state()->busy = 1;
            mem_audit_warn_exact_arena(64);  // not while the audit is busy, and the once stays unused
            mem_audit_thread_state()->busy = 0;
            mem_audit_warn_exact_arena(4096);
            mem_audit_warn_exact_arena(8192);
            exit(warnings() == expected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "an arena of 4096 bytes is sized exactly");
}

TEST_F(MemAuditTest, AllocationChecksAreOffWithoutTheSwitch) {
    if (QV_MEM_AUDIT) GTEST_SKIP() << "allocation checks are on in this build";
    u8 mem[128];
    memset(mem, 0x33, sizeof(mem));
    // The payload starts at 24 to leave room in front for the header that an audit build would
    // write.
    mem_audit_header_write(mem + 24, 8, 0, "x.cpp", 1);
    mem_audit_poison(mem, 16);
    for (u8 b : mem) EXPECT_EQ(b, 0x33);
    EXPECT_EQ(mem_audit_header_size(mem + 24), 0u);
    mem_audit_leaks_begin("off");
    mem_audit_leak_add(10, "x.cpp", 1);
    EXPECT_EQ(mem_audit_leaks_report(), 0u);
    // Ownership works without the switch; only the writes to memory and the reports are gone.
    ASSERT_TRUE(mem_audit_claim(mem));
    mem_audit_on_release(mem, mem, 64, 64);
    EXPECT_EQ(mem[0], 0x33);
    mem_audit_check_reuse(mem, 0, mem, 64, "off");  // dirty bytes, no report
    mem_audit_forget(mem);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(MemAuditTest, SiteAndNonfatalArePerThread) {
    mem_audit_set_site("site.cpp", 77);
    mem_audit_set_nonfatal(1);
    std::thread([] {
        EXPECT_EQ(mem_audit_site_file(), nullptr);
        EXPECT_EQ(mem_audit_site_line(), 0u);
        EXPECT_FALSE(mem_audit_nonfatal());
        const u32 before = mem_audit_problems();
        mem_audit_count_problem();
        // A new thread's own counter starts at zero, so one problem makes it exactly 1.
        EXPECT_EQ(mem_audit_thread_problems(), 1u);
        // The shared counter may be raised by other threads at the same time, so only a lower
        // bound holds.
        EXPECT_GE(mem_audit_problems(), before + 1);
    }).join();
    EXPECT_STREQ(mem_audit_site_file(), "site.cpp");
    EXPECT_EQ(mem_audit_site_line(), 77u);
    EXPECT_TRUE(mem_audit_nonfatal());
    mem_audit_set_nonfatal(0);
    // SetUp resets the nonfatal flag but not the site, which would otherwise stay set for later
    // tests on this thread.
    mem_audit_set_site(nullptr, 0);
}
