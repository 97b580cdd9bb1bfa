/*
 * Runs the net test, which simulates a match with rollback inside one process, and checks its
 * counters, wire records and log lines. make_test() gives a zeroed NetTest, nettest_start() sets
 * it up for sync or loopback mode, and the ticks are fed from script(), whose inputs depend on the
 * tick number alone. The long runs expect no desync; where a test alters a state by hand, it
 * expects a report. Settings wanted at zero are written after the start, which replaces zeros with
 * defaults.
 */
#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "qv/src/os/os_log.h"
#include "src/vovurov/net/nettest.h"
#include "src/vovurov/sim/sim_demo.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"

namespace {

// Zeroed latency, jitter and loss are what nettest_start() takes as unset and fills with 4, 2 and
// 5.
std::unique_ptr<NetTest> make_test() {
    auto t = std::make_unique<NetTest>();
    memset(t.get(), 0, sizeof(NetTest));
    return t;
}

// Scripted inputs that keep both fighters busy: the demo script, repeated.
VovurovInputFrame script(i32 tick) {
    // The second fighter reads the demo 250 ticks ahead of the first; the modulo starts it over in
    // runs longer than the demo.
    return {{sim_demo_input((u32)tick % SIM_DEMO_TICKS, 0), sim_demo_input((u32)(tick + 250) % SIM_DEMO_TICKS, 1)}};
}

}  // namespace

TEST(NetTest, StartKeepsSettingsAndFillsDefaults) {
    auto t = make_test();
    TestLogCapture log;
    nettest_start(t.get(), NETTEST_LOOPBACK, 1, 2);
    EXPECT_EQ(t->latency, 4);
    EXPECT_EQ(t->jitter, 2);
    EXPECT_EQ(t->loss, 5);
    EXPECT_EQ(t->random, NETTEST_SEED);
    EXPECT_EQ(t->side[0].input_delay, 2);
    EXPECT_EQ(t->side[1].local_player, 1);
    // With a delay of 2, frames 0 and 1 come before the first real input and count as already
    // known, so the newest is 1; the sync test has no delay and starts at -1.
    EXPECT_EQ(t->side[1].newest[0], 1);
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", "net test: loopback (latency 4 ticks +-2, loss 5%)"));
    t->latency = 9;
    t->desyncs = 3;
    nettest_start(t.get(), NETTEST_SYNC, 1, 2);
    EXPECT_EQ(t->latency, 9);
    EXPECT_EQ(t->desyncs, 0);
    EXPECT_EQ(t->side[0].input_delay, 0);
    EXPECT_EQ(t->side[0].newest[1], -1);
    EXPECT_STREQ(nettest_mode_name(0), "off");
    EXPECT_STREQ(nettest_mode_name(1), "sync test");
    EXPECT_STREQ(nettest_mode_name(2), "loopback");
}

TEST(NetTest, WireRecords) {
    auto t = make_test();
    nettest_start(t.get(), NETTEST_LOOPBACK, 1, 0);
    t->loss = 0;
    struct Case {
        i32 newest, first, count;
    };
    // A record repeats up to eight of the latest inputs: newest 20 gives first 20 - 7 = 13 and
    // count 8, newest 3 gives frames 0 to 3.
    for (const Case c : {Case{3, 0, 4}, Case{20, 13, 8}, Case{0, 0, 1}}) {
        t->wire_count = 0;
        nettest_send(t.get(), 0, c.newest);
        ASSERT_EQ(t->wire_count, 1u);
        EXPECT_EQ(t->wire[0].first_frame, c.first) << c.newest;
        EXPECT_EQ(t->wire[0].count, c.count) << c.newest;
        EXPECT_EQ(t->wire[0].receiver, 1);
    }
    // Sent at tick 100 with the defaults: due between 102 and 106, and every value turns up.
    t->tick = 100;
    bool seen[7] = {};
    for (int i = 0; i < 200; i++) {
        // Emptying the wire puts the new record at index 0 and keeps the 200 sends from filling
        // it.
        t->wire_count = 0;
        nettest_send(t.get(), 1, 5);
        const i32 due = t->wire[0].due_tick;
        ASSERT_GE(due, 102);
        ASSERT_LE(due, 106);
        seen[due - 100] = true;
    }
    for (int d = 2; d <= 6; d++) EXPECT_TRUE(seen[d]) << d;
    // A full wire drops without counting.
    t->wire_count = NETTEST_WIRE_MAX;
    const i32 lost = t->lost_records;
    nettest_send(t.get(), 0, 5);
    EXPECT_EQ(t->wire_count, (u32)NETTEST_WIRE_MAX);
    EXPECT_EQ(t->lost_records, lost);
}

TEST(NetTest, LostRecordIsMadeUpByTheNext) {
    auto t = make_test();
    nettest_start(t.get(), NETTEST_LOOPBACK, 1, 0);
    t->loss = 100;  // everything of the first tick is lost
    t->latency = 1;
    t->jitter = 0;
    VovurovInputFrame in = script(0);
    nettest_loopback_tick(t.get(), &in);
    // Each side sent one record this tick.
    EXPECT_EQ(t->lost_records, 2);
    t->loss = 0;
    for (i32 i = 1; i < 4; i++) {
        in = script(i);
        nettest_loopback_tick(t.get(), &in);
    }
    EXPECT_GE(t->side[1].newest[0], 3);  // frame 2, sent on the lost tick, came with a later record
    EXPECT_GE(t->side[0].newest[1], 3);
}

TEST(NetTest, SyncTestTenThousandTicks) {
    TestLaneScope lane;
    auto t = make_test();
    nettest_start(t.get(), NETTEST_SYNC, 1, 3);
    t->side[0].live.fighters[0].character = 2;
    t->side[0].live.fighters[1].character = 5;
    for (i32 i = 0; i < 10000; i++) {
        const VovurovInputFrame in = script(i);
        nettest_tick(t.get(), &in);
    }
    EXPECT_EQ(t->comparisons, 10000);
    EXPECT_EQ(t->desyncs, 0);
    EXPECT_EQ(t->side[0].current_frame, 10000);
    EXPECT_EQ(t->side[0].stalls, 0);
    // A replay that starts from a state the forward run never had shows at once.
    TestLogCapture log;
    // The next tick reaches frame 10001 and replays from ROLLBACK_MAX_PREDICTED frames before it;
    // this is that frame's slot in the ring.
    t->side[0].snapshots[(t->side[0].current_frame + 1 - ROLLBACK_MAX_PREDICTED) % ROLLBACK_FRAMES].fighters[0].x += 65536;
    const VovurovInputFrame in = script(0);
    nettest_tick(t.get(), &in);
    EXPECT_EQ(t->desyncs, 1);
    EXPECT_EQ(log.count(LOG_ERROR, "sync test: frame 10001 forward "), 1) << log.text();
}

TEST(NetTest, LoopbackTenThousandTicksUnderLagJitterAndLoss) {
    TestLaneScope lane;
    auto t = make_test();
    t->latency = 6;
    t->jitter = 2;
    t->loss = 10;
    nettest_start(t.get(), NETTEST_LOOPBACK, 1, 4);
    TestLogCapture log;
    for (i32 i = 0; i < 10000; i++) {
        const VovurovInputFrame in = script(i);
        nettest_tick(t.get(), &in);
    }
    EXPECT_EQ(t->desyncs, 0);
    EXPECT_GE(t->comparisons, 300);
    // Two records a tick make about 20000, and 10% of them some 2000, so 1000 leaves wide room.
    EXPECT_GT(t->lost_records, 1000);
    EXPECT_GT(t->side[0].rollbacks, 100);
    EXPECT_GT(t->side[1].rollbacks, 100);
    EXPECT_GT(t->side[0].current_frame, 9000);
    EXPECT_EQ(log.count(LOG_ERROR, "loopback: desync"), 0);
    // The two sides agree on a confirmed frame's state byte for byte.
    const i32 f = t->side[0].current_frame - 20;
    // Twenty frames back leaves room beyond the 6 + 2 ticks of the slowest record, so that inputs
    // lost once have also arrived by a later record and the frame is settled on both sides.
    const MatchState* a = rollback_state_at(&t->side[0], f);
    const MatchState* b = rollback_state_at(&t->side[1], f);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(memcmp(a, b, sizeof(MatchState)), 0);
}

TEST(NetTest, LoopbackReportsADesync) {
    TestLaneScope lane;
    auto t = make_test();
    nettest_start(t.get(), NETTEST_LOOPBACK, 1, 0);
    for (i32 i = 0; i < 60; i++) {
        const VovurovInputFrame in = script(i);
        nettest_tick(t.get(), &in);
    }
    // Live state and snapshots have to change together: a rollback restores a snapshot and would
    // otherwise undo the difference before it is compared.
    t->side[1].live.fighters[0].damage += 65536;
    for (MatchState& m : t->side[1].snapshots) m.fighters[0].damage += 65536;
    TestLogCapture log;
    for (i32 i = 60; i < 120; i++) {
        const VovurovInputFrame in = script(i);
        nettest_tick(t.get(), &in);
    }
    EXPECT_GE(t->desyncs, 1);
    EXPECT_EQ(log.count(LOG_ERROR, "loopback: desync at frame "), t->desyncs) << log.text();
}
