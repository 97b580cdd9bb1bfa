// The rollback core: one match kept running while the other player's inputs
// arrive late. Local inputs are added a fixed number of frames ahead (the input
// delay); missing peer inputs are predicted by repeating the newest one; a real
// input that contradicts its prediction rolls the match back to that frame's
// snapshot and simulates forward again, all within one tick.
//
//   RollbackRing r;
//   rollback_core_init(&r, local_player, 2, 0, stage);
//   r.live.fighters[0].character = ...;                  // before the first step
//   each tick: if (r.newest[r.local_player] - r.current_frame < r.input_delay)
//                  rollback_add_local_input(&r, input);
//              rollback_add_remote_input(&r, frame, peer_input);   // as they arrive
//              rollback_advance(&r);
//
// Integer code only: both machines must re-simulate bit for bit. No allocation;
// the ring lives for one match.
#pragma once

#include "qv/src/lib/base.h"
#include "src/vovurov/sim/match_state.h"

#define ROLLBACK_FRAMES 32       // snapshots and inputs kept, slot = frame mod 32
#define ROLLBACK_MAX_PREDICTED 7 // frames at most run on predicted peer input
#define ROLLBACK_MAX_DELAY 8
// A peer input this many frames or more past the current frame is refused: its slot would be one
// still needed for the oldest frame a rollback may restart from (a peer that plays by the rules
// never runs more than about a dozen frames ahead).
#define ROLLBACK_MAX_AHEAD (ROLLBACK_FRAMES - ROLLBACK_MAX_PREDICTED - 1)

struct RollbackRing {
    i32 local_player;     // 0 or 1; the peer is 1 - local_player
    i32 input_delay;      // frames
    i32 current_frame;    // next frame to simulate
    MatchState live;      // state at the start of current_frame
    MatchState snapshots[ROLLBACK_FRAMES];
    VovurovInput inputs[2][ROLLBACK_FRAMES];
    i32 newest[2];        // newest frame whose real input is held, per player
    i32 mispredicted;     // earliest frame whose prediction was wrong, -1 none
    i32 rollbacks;
    i32 resimulated;      // frames simulated again, in total
    i32 last_depth;       // frames re-simulated by the latest rollback
    i32 stalls;
};

// Zero-fills the ring, sets players and delay (clamped to 0..8), resets the live state for the
// mode and stage, and puts both newest frames at delay - 1.
void rollback_core_init(RollbackRing* r, i32 local_player, i32 input_delay, i32 mode, i32 stage);
// The input slot of a player for a frame.
VovurovInput* rollback_input_slot(RollbackRing* r, i32 player, i32 frame);
// Stores the local input for newest + 1 and returns that frame.
i32 rollback_add_local_input(RollbackRing* r, VovurovInput input);
// Offers the peer's real input for a frame: only the next frame in sequence is taken; one that
// contradicts the prediction already used marks a rollback. Frames ROLLBACK_MAX_AHEAD or more past
// the current frame are refused.
void rollback_add_remote_input(RollbackRing* r, i32 frame, VovurovInput input);
// The peer's input for a frame, real or predicted (a prediction is recorded in the slot).
VovurovInput rollback_peer_input(RollbackRing* r, i32 frame);
// Simulates the current frame and advances it.
void rollback_step(RollbackRing* r);
// Performs the pending rollback, if any.
void rollback_resimulate(RollbackRing* r);
// 1 when the local input of the current frame is known and at most 7 frames would run predicted.
b32 rollback_can_advance(const RollbackRing* r);
// The per-tick operation: rollback, then one step (1) or a stall (0).
b32 rollback_advance(RollbackRing* r);
// Newest frame both of whose real inputs are known and which has been simulated.
i32 rollback_confirmed_frame(const RollbackRing* r);
// Simulated frames that ran on a predicted peer input.
i32 rollback_frames_ahead(const RollbackRing* r);
i32 rollback_peer_index(const RollbackRing* r);
// The state at the start of frame f when the ring still holds it (the live state for the current
// frame, else its snapshot up to 31 frames back); null otherwise.
const MatchState* rollback_state_at(const RollbackRing* r, i32 frame);

// 1 when the seven bytes that travel are equal (the reserved byte never counts).
b32 vovurov_input_equal(VovurovInput a, VovurovInput b);
