/*
 * Feeds both players' inputs into rollback cores each tick and counts the checksums that differ.
 * In sync mode side 0 receives both inputs directly, advances and replays. In loopback mode each
 * side learns the other's input from records queued on the shared wire. nettest_start must come
 * first, as it seeds the randomness and initialises both cores.
 */
#include "src/vovurov/net/nettest.h"

#include <string.h>

#include "qv/src/lib/rng.h"
#include "src/vovurov/sim/sim_step.h"

const char* nettest_mode_name(i32 mode) {
    switch (mode) {
        case NETTEST_SYNC: return "sync test";
        case NETTEST_LOOPBACK: return "loopback";
        default: return "off";
    }
}

void nettest_start(NetTest* t, i32 mode, i32 match_mode, i32 stage) {
    if (t->latency == 0) t->latency = 4;
    if (t->jitter == 0) t->jitter = 2;
    if (t->loss == 0) t->loss = 5;
    t->tick = 0;
    // Clears from random to the end, so the fields declared before it survive; a setting moved
    // below random would be lost at each start.
    memset(&t->random, 0, sizeof *t - offsetof(NetTest, random));
    t->mode = mode;
    t->random = NETTEST_SEED;
    rollback_core_init(&t->side[0], 0, mode == NETTEST_SYNC ? 0 : 2, match_mode, stage);
    rollback_core_init(&t->side[1], 1, 2, match_mode, stage);
    QV_INFO("vovurov", NETTEST_MSG_START, nettest_mode_name(mode), t->latency, t->jitter, t->loss);
}

void nettest_sync_tick(NetTest* t, const VovurovInputFrame* inputs) {
    RollbackRing* a = &t->side[0];
    rollback_add_local_input(a, inputs->players[0]);
    rollback_add_remote_input(a, a->newest[1] + 1, inputs->players[1]);
    rollback_advance(a);
    const u32 forward = sim_checksum(&a->live);
    // Forces a replay although both inputs were real; the first frames clamp to 0. forward is
    // taken beforehand because the replay rewrites live.
    a->mispredicted = a->current_frame - ROLLBACK_MAX_PREDICTED < 0 ? 0 : a->current_frame - ROLLBACK_MAX_PREDICTED;
    rollback_resimulate(a);
    const u32 replayed = sim_checksum(&a->live);
    t->comparisons++;
    if (forward != replayed) {
        t->desyncs++;
        QV_ERROR("vovurov", NETTEST_MSG_SYNC_DESYNC, a->current_frame, fmt_hex(forward), fmt_hex(replayed));
    }
}

void nettest_send(NetTest* t, i32 side, i32 newest_frame) {
    NetTestRecord rec = {};
    // Records overlap, so a later one can make good a lost one. newest_frame 2 gives frames 0 to
    // 2, newest_frame 10 gives 3 to 10.
    rec.first_frame = newest_frame - (NETTEST_RECORD_INPUTS - 1) < 0 ? 0 : newest_frame - (NETTEST_RECORD_INPUTS - 1);
    rec.count = newest_frame + 1 < NETTEST_RECORD_INPUTS ? newest_frame + 1 : NETTEST_RECORD_INPUTS;
    RollbackRing* r = &t->side[side];
    for (i32 i = 0; i < rec.count; i++) rec.inputs[i] = *rollback_input_slot(r, r->local_player, rec.first_frame + i);
    if ((i32)(rng_mulberry32(&t->random) % 100) < t->loss) {
        t->lost_records++;
        return;
    }
    i32 j = 0;
    // Jitter 2 gives -2 to 2, so at latency 4 records take 2 to 6 ticks and can overtake one
    // another.
    if (t->jitter != 0) j = (i32)(rng_mulberry32(&t->random) % (u32)(2 * t->jitter + 1)) - t->jitter;
    const i32 delay = t->latency + j;
    rec.due_tick = (delay < 0 ? 0 : delay) + t->tick;
    rec.receiver = 1 - side;
    if (t->wire_count >= NETTEST_WIRE_MAX) return;
    t->wire[t->wire_count++] = rec;
}

void nettest_deliver(NetTest* t) {
    u32 keep = 0;
    for (u32 i = 0; i < t->wire_count; i++) {
        const NetTestRecord* rec = &t->wire[i];
        if (rec->due_tick > t->tick) {
            // keep never passes i, so compacting in place overwrites no record still to be read.
            if (keep != i) t->wire[keep] = *rec;
            keep++;
            continue;
        }
        for (i32 k = 0; k < rec->count; k++) {
            rollback_add_remote_input(&t->side[rec->receiver], rec->first_frame + k, rec->inputs[k]);
        }
    }
    t->wire_count = keep;
}

// Checksum of a side's state at frame f when the side has confirmed it; 0 otherwise.
static u32 nettest_side_checksum(const RollbackRing* r, i32 f) {
    if (r->mispredicted >= 0) return 0;
    const MatchState* s = rollback_state_at(r, f);
    return s ? sim_checksum(s) : 0;
}

static void nettest_compare(NetTest* t) {
    const RollbackRing* a = &t->side[0];
    const RollbackRing* b = &t->side[1];
    i32 f = a->newest[0];
    const i32 candidates[] = {a->newest[1], b->newest[0], b->newest[1], a->current_frame - 1, b->current_frame - 1};
    for (i32 c : candidates) f = c < f ? c : f;
    // Until here f is the last frame whose inputs both sides hold and have simulated; the state
    // after it rests on no prediction. A lowest candidate of 37 compares frame 38.
    f += 1;
    const u32 ca = nettest_side_checksum(a, f), cb = nettest_side_checksum(b, f);
    if (ca == 0 || cb == 0) return;
    t->comparisons++;
    if (ca != cb) {
        t->desyncs++;
        QV_ERROR("vovurov", NETTEST_MSG_LOOPBACK_DESYNC, f, fmt_hex(ca), fmt_hex(cb));
    }
}

void nettest_loopback_tick(NetTest* t, const VovurovInputFrame* inputs) {
    for (i32 side = 0; side < 2; side++) {
        RollbackRing* r = &t->side[side];
        // With an input_delay of 2 and current_frame 10, newest 11 asks for one more input, while
        // newest 12, as after a stalled advance, asks for none.
        if (r->newest[r->local_player] - r->current_frame < r->input_delay) {
            nettest_send(t, side, rollback_add_local_input(r, inputs->players[side]));
        }
    }
    // Delivery before the advances lets a record with no delay count in its own tick.
    nettest_deliver(t);
    rollback_advance(&t->side[0]);
    rollback_advance(&t->side[1]);
    t->tick++;
    if (t->tick % NETTEST_COMPARE_INTERVAL == 0) nettest_compare(t);
}

void nettest_tick(NetTest* t, const VovurovInputFrame* inputs) {
    if (t->mode == NETTEST_SYNC) nettest_sync_tick(t, inputs);
    if (t->mode == NETTEST_LOOPBACK) nettest_loopback_tick(t, inputs);
}
