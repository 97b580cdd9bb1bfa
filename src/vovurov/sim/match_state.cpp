/*
 * Puts a match into its starting state and hashes it byte by byte. The reset clears the whole
 * record before filling in both fighters, since the hash reads every byte.
 */
#include "src/vovurov/sim/match_state.h"

#include <string.h>

#include "src/vovurov/sim/stages.h"

// Relies on the caller's zeroing for the fields not written here, such as character, damage and
// the speeds. Segment 0 supplies the height that goes with ground 0, so the fighter starts
// standing.
static void reset_fighter(VovurovSimState* f, const StageLayout* st, i32 player, i32 stage) {
    f->x = st->spawn_x[player];
    f->y = st->segments[0].y;
    f->facing = player == 0 ? 1 : -1;
    f->action = 0;
    f->ground = 0;
    f->stocks = SIM_STOCKS;
    f->drop_platform = -1;
    f->ledge = -1;
    f->move = -1;
    f->grab_partner = -1;
    f->shield = SIM_SHIELD_MAX;
    f->stage = stage;
}

void sim_reset(MatchState* state, i32 mode, i32 stage) {
    memset(state, 0, sizeof(*state));
    if (stage < 0 || stage >= SIM_STAGE_COUNT) stage = 0;
    state->mode = mode;
    state->timer = SIM_STOCK_TIMER;
    state->winner = -1;
    state->stage = stage;
    state->phase = mode != 0 ? MATCH_PHASE_FIGHTING : MATCH_PHASE_COUNTDOWN;
    const StageLayout* st = sim_stage(stage);
    reset_fighter(&state->fighters[0], st, 0, stage);
    reset_fighter(&state->fighters[1], st, 1, stage);
}

u32 sim_checksum(const MatchState* state) {
    const u8* p = (const u8*)state;
    u64 h = 0xcbf29ce484222325ull;
    for (u32 i = 0; i < sizeof(MatchState); i++) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return (u32)(h ^ (h >> 32));
}
