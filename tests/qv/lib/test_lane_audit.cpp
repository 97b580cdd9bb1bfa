/*
 * Checks that the lane audit finds memory that two lanes touch in different calls with no sync
 * between them. Each audit test describes a buffer by kernel terms, issues lane_foreach or
 * lane_run calls on its lanes and closes the interval with lane_sync_collect_audit, which returns
 * the number of findings, or with lane_sync, which logs them. The lane_foreach calls are not
 * followed by real writes, since the audit works from the declared terms and item counts. File
 * names and line numbers in the calls are made up and serve to recognise a call in a finding.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "qv/src/lib/lane_audit.h"
#include "qv/src/lib/lane_scope.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// The terms below find the buffer and its length through offsetof, so the fields can change places
// without breaking them.
struct BufArgs {
    u32* buf;
    u32 buf_len;
};
// Partitioned writes, a whole-buffer write, and a whole-buffer read-write.
const LaneKernelTerm part_write[] = {
    {"buf", 4, offsetof(BufArgs, buf), offsetof(BufArgs, buf_len), LANE_ACCESS_WRITE, LANE_SHAPE_PARTITIONED, 1}};
// A whole-buffer term covers all buf_len elements on each lane that takes part, however few items
// that lane gets; a partitioned one covers just the lane's own items.
const LaneKernelTerm whole_write[] = {
    {"buf", 4, offsetof(BufArgs, buf), offsetof(BufArgs, buf_len), LANE_ACCESS_WRITE, LANE_SHAPE_WHOLE, 1}};
const LaneKernelTerm whole_rw[] = {
    {"buf", 4, offsetof(BufArgs, buf), offsetof(BufArgs, buf_len), LANE_ACCESS_READ_WRITE, LANE_SHAPE_WHOLE, 1}};

// Stays inside the range it is handed, as part_write declares. The audit sees the declaration and
// not the loop, so the two must agree.
void write_body(LaneRange* it, void* a) {
    BufArgs* args = (BufArgs*)a;
    for (u32 i = it->min; i < it->max; ++i) args->buf[i] = i;
}
const LaneKernel part_kernel = {"part", write_body, part_write, sizeof(BufArgs), 1};

// Must hold the largest length used, 4096, and also the 64 elements from g_buf + 1024 in the
// mismatch test.
u32 g_buf[4096];

// GTEST_SKIP returns from the function it stands in, so this has to be a macro placed directly in
// the test body.
#define SKIP_WITHOUT_CHECKS() \
    if (!QV_LANE_CHECKS) GTEST_SKIP() << "the lane audit only runs with QV_LANE_CHECKS"

}  // namespace

TEST(LaneAudit, AccessWordsAndArgumentHash) {
    EXPECT_STREQ(lane_audit_access_word(LANE_ACCESS_READ), "reads");
    EXPECT_STREQ(lane_audit_access_word(LANE_ACCESS_WRITE), "writes");
    EXPECT_STREQ(lane_audit_access_word(LANE_ACCESS_READ_WRITE), "reads and writes");
    // A value that matches none of the three accesses gets the widest wording.
    EXPECT_STREQ(lane_audit_access_word(0), "reads and writes");
    BufArgs a = {g_buf, 8}, b = {g_buf + 1, 8}, c = {g_buf, 9};
    const char* f = "x.cpp";
    const u64 h = lane_audit_args_hash(part_write, 1, &a, 8, 0, f, 1);
    EXPECT_EQ(h, lane_audit_args_hash(part_write, 1, &a, 8, 0, f, 1));
    for (u64 other : {lane_audit_args_hash(part_write, 1, &b, 8, 0, f, 1),
                      lane_audit_args_hash(part_write, 1, &c, 8, 0, f, 1),
                      lane_audit_args_hash(part_write, 1, &a, 9, 0, f, 1),
                      lane_audit_args_hash(part_write, 1, &a, 8, 0x100, f, 1),
                      lane_audit_args_hash(part_write, 1, &a, 8, 0, f, 2)}) {
        EXPECT_NE(h, other);
    }
}

TEST(LaneAudit, FindsOverlapsBetweenCallsButNotWithinOne) {
    SKIP_WITHOUT_CHECKS();
    std::vector<u32> counts(4);
    std::vector<LaneAuditFinding> found(4);
    run_lanes(4, [&](u32 slot) {
        BufArgs a = {g_buf, 4096};
        // Claimed blocks of one run never conflict with each other.
        lane_run(&part_kernel, &a, 4096, LANE_RUN_CLAIM, 0, "k.cpp", 10);
        LaneAuditFinding none[1];
        // Also ends the interval, so the claimed run isn't compared with the two calls further
        // down.
        counts[slot] = lane_sync_collect_audit(none, 1, "k.cpp", 11);
        lane_sync(tctx_get(), __FILE__, __LINE__);
        // Lane 0 writes everything in one call, the lanes split the same bytes in the next.
        lane_foreach("all", part_write, 1, &a, 64, LANE_RUN_LANE0, "k.cpp", 20);
        lane_foreach("split", part_write, 1, &a, 64, LANE_RUN_SPLIT, "k.cpp", 21);
        const u32 n = lane_sync_collect_audit(found.data(), (u32)found.size(), "k.cpp", 22);
        // Packs two results into counts[0], the first count plus 100 times the second: 0 + 3 * 100
        // = 300. The lane_sync above ensures lane 0 has stored its part before lane 1 adds to it.
        if (slot == 1) counts[0] += n * 100;
    });
    EXPECT_EQ(counts[0] % 100, 0u);
    EXPECT_EQ(counts[1], 0u);
    // Lane 0's first call against lanes 1..3's second; lane 0's own split is its own lane.
    EXPECT_EQ(counts[0] / 100, 3u);
    for (u32 k = 0; k < 3; ++k) {
        EXPECT_EQ(found[k].kind, LANE_AUDIT_FINDING_OVERLAP);
        EXPECT_EQ(found[k].lane_a, 0);
        EXPECT_EQ(found[k].line_a, 20u);
        EXPECT_EQ(found[k].access_a, LANE_ACCESS_WRITE);
        EXPECT_EQ(found[k].lane_b, k + 1);
        EXPECT_EQ(found[k].line_b, 21u);
        EXPECT_STREQ(found[k].name_b, "buf");
    }
}

TEST(LaneAudit, OverlapWritesOnlyExcusePureWrites) {
    SKIP_WITHOUT_CHECKS();
    u32 plain = 0, mixed = 0;
    run_lanes(2, [&](u32 slot) {
        BufArgs a = {g_buf, 16};
        LaneAuditFinding f[4];
        // Whole-buffer terms: both lanes record all 16 words in each call.
        lane_foreach("w1", whole_write, 1, &a, 2, LANE_RUN_SPLIT_OVERLAP_WRITES, "o.cpp", 1);
        lane_foreach("w2", whole_write, 1, &a, 2, LANE_RUN_SPLIT_OVERLAP_WRITES, "o.cpp", 2);
        // Closes the first interval. If w1 and w2 were carried over, each would clash with rw in
        // both lane pairings as well, and the second count would be 6 instead of 2.
        const u32 p = lane_sync_collect_audit(f, 4, "o.cpp", 3);
        lane_foreach("w1", whole_write, 1, &a, 2, LANE_RUN_SPLIT_OVERLAP_WRITES, "o.cpp", 4);
        lane_foreach("rw", whole_rw, 1, &a, 2, LANE_RUN_SPLIT_OVERLAP_WRITES, "o.cpp", 5);
        const u32 m = lane_sync_collect_audit(f, 4, "o.cpp", 6);
        // One lane stores the counts, so plain variables are enough.
        if (slot == 0) {
            plain = p;
            mixed = m;
        }
    });
    EXPECT_EQ(plain, 0u);
    EXPECT_EQ(mixed, 2u);  // lane 0's w1 with lane 1's rw, lane 0's rw with lane 1's w1
}

TEST(LaneAudit, ArgumentMismatchNamesTheLane) {
    SKIP_WITHOUT_CHECKS();
    std::vector<LaneAuditFinding> found(4);
    u32 n = 0;
    run_lanes(4, [&](u32 slot) {
        // Lane 2 alone passes another address. The finding must name it in lane_a, although lane 0
        // is the one the others agree with.
        BufArgs a = {slot == 2 ? g_buf + 1024 : g_buf, 64};
        lane_run(&part_kernel, &a, 64, LANE_RUN_SPLIT, 1, "m.cpp", 1);
        const u32 got = lane_sync_collect_audit(found.data(), 4, "m.cpp", 2);
        if (slot == 0) n = got;
    });
    // Stops the test if there is no finding, as found[0] would then mean nothing.
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(found[0].kind, LANE_AUDIT_FINDING_MISMATCH);
    EXPECT_EQ(found[0].lane_a, 2);
}

TEST(LaneAudit, NarrowScopesAreNotComparedWithTheirParent) {
    SKIP_WITHOUT_CHECKS();
    std::atomic<u32> total{0};
    run_lanes(4, [&](u32) {
        BufArgs a = {g_buf, 32};
        // Lane 0 writes all of it in the default scope, then lanes 0 and 1 write it again in a
        // narrow scope without a sync of the default scope in between.
        lane_foreach("outer", whole_write, 1, &a, 4, LANE_RUN_LANE0, "n.cpp", 1);
        // True on lanes 0 and 1, and just those two may call lane_scope_end. If both scopes were
        // compared together, lane 1's inner write of the 32 words would clash with lane 0's outer
        // one.
        if (lane_scope_begin(2)) {
            lane_foreach("inner", whole_write, 1, &a, 2, LANE_RUN_SPLIT, "n.cpp", 2);
            LaneAuditFinding f[2];
            total += lane_sync_collect_audit(f, 2, "n.cpp", 3);
            lane_scope_end();
        }
        LaneAuditFinding f[2];
        lane_sync_collect_audit(f, 2, "n.cpp", 4);
    });
    EXPECT_EQ(total.load(), 0u);
}

TEST(LaneAudit, CountsBeyondCapacityAndLogsAtMost16) {
    SKIP_WITHOUT_CHECKS();
    std::vector<u32> counts(2);
    run_lanes(2, [&](u32 slot) {
        BufArgs a = {g_buf, 8};
        lane_foreach("a", whole_write, 1, &a, 1, LANE_RUN_LANE0, "c.cpp", 1);
        lane_foreach("b", whole_write, 1, &a, 2, LANE_RUN_SPLIT, "c.cpp", 2);
        // The count doesn't depend on room for the findings: a null array of capacity 0 still
        // gives 1, for lane 0's first write against lane 1's second. Lane 0's own two writes don't
        // conflict.
        counts[slot] = lane_sync_collect_audit(nullptr, 0, "c.cpp", 3);
    });
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 1u);

    TestLogCapture log;
    run_lanes(2, [&](u32) {
        BufArgs a = {g_buf, 8};
        for (u32 i = 0; i < 20; ++i) lane_foreach("early", whole_write, 1, &a, 1, LANE_RUN_LANE0, "c.cpp", 10 + i);
        lane_foreach("late", whole_write, 1, &a, 2, LANE_RUN_SPLIT, "/src/d.cpp", 40);
        lane_sync(tctx_get(), "/x/y/sync.cpp", 41);
    });
    EXPECT_EQ(log.count(LOG_ERROR, "lane audit:"), 16);
    EXPECT_EQ(log.count(LOG_ERROR, qv_test_msg(LANE_AUDIT_MSG_UNSYNCED_ACCESS, "0", "writes", "buf", "c.cpp", "10",
                                               "1", "writes", "buf", "d.cpp", "40", "the lane_sync at sync.cpp:41")),
              1);
}

TEST(LaneAuditDeathTest, FullLogAsserts) {
    SKIP_WITHOUT_CHECKS();
    EXPECT_DEATH(run_lanes(1,
                           [&](u32) {
                               BufArgs a = {g_buf, 8};
                               // Runs to one entry more than the log holds, 4097 calls against the
                               // 4096 in the message, with no sync between them to start a new
                               // interval.
                               for (u32 i = 0; i <= LANE_AUDIT_LOG_ENTRIES; ++i) {
                                   lane_foreach("many", whole_write, 1, &a, 1, LANE_RUN_SPLIT, "/p/f.cpp", 5);
                               }
                           }),
                 "lane audit: more than 4096 accesses on lane 0 between two lane_syncs \\(the last: 'buf' at f\\.cpp:5\\)");
}
