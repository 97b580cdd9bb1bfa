// The network test: the rollback machinery checked without a second player or
// a network. The sync test re-simulates the last 7 frames from their snapshot
// on every tick, so any difference between a forward and a replayed simulation
// shows at once; the loopback test runs two rollback cores (one per player)
// joined by a simulated wire with latency, jitter and loss, and compares their
// checksums every 30 ticks.
//
//   nettest_start(&t, NETTEST_LOOPBACK, 0, stage);
//   each tick: nettest_tick(&t, &inputs);  show(&t.side[0].live);
//   t.desyncs == 0
//
// Integer code only (the wire's randomness is Mulberry32). Main lane.
#pragma once

#include "qv/src/lib/base.h"
#include "src/vovurov/net/rollback.h"

#define NETTEST_WIRE_MAX 256
#define NETTEST_RECORD_INPUTS 8
#define NETTEST_SEED 0x5EEDu
#define NETTEST_COMPARE_INTERVAL 30

#define NETTEST_MSG_START "net test: % (latency % ticks +-%, loss %%)"
#define NETTEST_MSG_SYNC_DESYNC "sync test: frame % forward % replayed % (the sim is not deterministic)"
#define NETTEST_MSG_LOOPBACK_DESYNC "loopback: desync at frame % (% vs %)"

enum NetTestMode : i32 {
    NETTEST_OFF = 0,
    NETTEST_SYNC = 1,
    NETTEST_LOOPBACK = 2,
};

// One record on the wire: a side's newest inputs.
struct NetTestRecord {
    i32 due_tick;
    i32 receiver;  // 0 side A, 1 side B
    i32 first_frame;
    i32 count;     // at most 8
    VovurovInput inputs[NETTEST_RECORD_INPUTS];
};

struct NetTest {
    i32 mode;  // NetTestMode
    i32 tick;
    i32 latency;  // ticks, 0: 4 at the next start
    i32 jitter;   // ticks, 0: 2 at the next start
    i32 loss;     // percent, 0: 5 at the next start
    u32 random;   // Mulberry32 state
    RollbackRing side[2];
    NetTestRecord wire[NETTEST_WIRE_MAX];
    u32 wire_count;
    i32 desyncs;
    i32 comparisons;
    i32 lost_records;
};

// Restarts the test in a mode for a match mode and stage (latency, jitter and loss are kept).
void nettest_start(NetTest* t, i32 mode, i32 match_mode, i32 stage);
// One tick of a local match with both players' inputs: the test of the current mode.
void nettest_tick(NetTest* t, const VovurovInputFrame* inputs);
void nettest_sync_tick(NetTest* t, const VovurovInputFrame* inputs);
void nettest_loopback_tick(NetTest* t, const VovurovInputFrame* inputs);
// Puts one wire record of a side's newest inputs (up to 8, ending at newest_frame).
void nettest_send(NetTest* t, i32 side, i32 newest_frame);
// Hands the due records to their receiving sides.
void nettest_deliver(NetTest* t);
// "off", "sync test", "loopback".
const char* nettest_mode_name(i32 mode);
