/*
 * Keeps a match running ahead of the peer's inputs and redoes the frames whose guess proved wrong.
 * rollback_add_remote_input compares a late real input with the guess rollback_peer_input left in
 * the same slot and notes the earliest mismatch. rollback_advance first replays from that frame's
 * snapshot, then decides whether a new frame may run. Replay and normal step share
 * rollback_simulate_frame, so both refresh snapshots and guesses alike.
 */
#include "src/vovurov/net/rollback.h"

#include <string.h>

#include "src/vovurov/sim/sim_step.h"

// The mask equals a modulo because ROLLBACK_FRAMES is a power of two: frame 35 lands in slot 3.
static i32 rollback_slot(i32 frame) { return frame & (ROLLBACK_FRAMES - 1); }

b32 vovurov_input_equal(VovurovInput a, VovurovInput b) {
    return a.stick_x == b.stick_x && a.stick_y == b.stick_y && a.cstick_x == b.cstick_x &&
           a.cstick_y == b.cstick_y && a.trigger == b.trigger && a.buttons == b.buttons;
}

void rollback_core_init(RollbackRing* r, i32 local_player, i32 input_delay, i32 mode, i32 stage) {
    memset(r, 0, sizeof *r);
    r->local_player = local_player ? 1 : 0;
    r->input_delay = input_delay < 0 ? 0 : input_delay > ROLLBACK_MAX_DELAY ? ROLLBACK_MAX_DELAY : input_delay;
    r->mispredicted = -1;
    sim_reset(&r->live, mode, stage);
    // With delay 2 both start at 1: frames 0 and 1 count as known zero inputs, and the first input
    // taken from either player is for frame 2.
    r->newest[0] = r->newest[1] = r->input_delay - 1;
}

VovurovInput* rollback_input_slot(RollbackRing* r, i32 player, i32 frame) {
    return &r->inputs[player & 1][rollback_slot(frame)];
}

i32 rollback_peer_index(const RollbackRing* r) { return 1 - r->local_player; }

i32 rollback_add_local_input(RollbackRing* r, VovurovInput input) {
    const i32 frame = r->newest[r->local_player] + 1;
    *rollback_input_slot(r, r->local_player, frame) = input;
    r->newest[r->local_player] = frame;
    return frame;
}

void rollback_add_remote_input(RollbackRing* r, i32 frame, VovurovInput input) {
    const i32 peer = rollback_peer_index(r);
    if (frame != r->newest[peer] + 1) return;
    // newest stays put on refusal, so the same frame must be offered again. At current frame 100,
    // 123 is taken but 124 is not: it shares slot 28 with frame 92.
    if (frame - r->current_frame >= ROLLBACK_MAX_AHEAD) return;
    VovurovInput* slot = rollback_input_slot(r, peer, frame);
    if (frame < r->current_frame && !vovurov_input_equal(*slot, input)) {
        if (r->mispredicted < 0 || frame < r->mispredicted) r->mispredicted = frame;
    }
    // Equality ignores this byte, so a difference in it would never cause a rollback; clearing it
    // keeps it out of the simulation.
    input.reserved = 0;
    *slot = input;
    r->newest[peer] = frame;
}

VovurovInput rollback_peer_input(RollbackRing* r, i32 frame) {
    const i32 peer = rollback_peer_index(r);
    const i32 newest = r->newest[peer];
    if (newest >= frame) return *rollback_input_slot(r, peer, frame);
    // Stays all zero while no peer input is held (newest -1, with delay 0).
    VovurovInput guess = {};
    if (newest >= 0) guess = *rollback_input_slot(r, peer, newest);
    *rollback_input_slot(r, peer, frame) = guess;
    return guess;
}

// Snapshot, inputs, one tick: shared by a step and every frame of a rollback.
static void rollback_simulate_frame(RollbackRing* r, i32 frame) {
    r->snapshots[rollback_slot(frame)] = r->live;
    VovurovInputFrame pair;
    pair.players[r->local_player] = *rollback_input_slot(r, r->local_player, frame);
    pair.players[rollback_peer_index(r)] = rollback_peer_input(r, frame);
    sim_step(&r->live, &pair);
}

void rollback_step(RollbackRing* r) {
    rollback_simulate_frame(r, r->current_frame);
    r->current_frame++;
}

void rollback_resimulate(RollbackRing* r) {
    if (r->mispredicted < 0) return;
    // A wrong guess at frame 10 with current frame 14 replays 10 to 13, a depth of 4.
    const i32 a = r->mispredicted, b = r->current_frame;
    r->mispredicted = -1;
    r->live = r->snapshots[rollback_slot(a)];
    for (i32 f = a; f < b; f++) {
        r->current_frame = f;
        rollback_simulate_frame(r, f);
    }
    r->current_frame = b;
    r->rollbacks++;
    r->resimulated += b - a;
    r->last_depth = b - a;
}

b32 rollback_can_advance(const RollbackRing* r) {
    return r->newest[r->local_player] >= r->current_frame &&
           r->current_frame - r->newest[rollback_peer_index(r)] <= ROLLBACK_MAX_PREDICTED;
}

b32 rollback_advance(RollbackRing* r) {
    // Runs before the stall check, so a stalled tick still corrects the live state.
    rollback_resimulate(r);
    if (!rollback_can_advance(r)) {
        r->stalls++;
        return 0;
    }
    rollback_step(r);
    return 1;
}

i32 rollback_confirmed_frame(const RollbackRing* r) {
    i32 c = r->newest[0] < r->newest[1] ? r->newest[0] : r->newest[1];
    return c < r->current_frame - 1 ? c : r->current_frame - 1;
}

i32 rollback_frames_ahead(const RollbackRing* r) {
    return r->current_frame - 1 - r->newest[rollback_peer_index(r)];
}

const MatchState* rollback_state_at(const RollbackRing* r, i32 frame) {
    if (frame == r->current_frame) return &r->live;
    if (frame < 0 || frame > r->current_frame || r->current_frame - frame >= ROLLBACK_FRAMES) return nullptr;
    return &r->snapshots[rollback_slot(frame)];
}
