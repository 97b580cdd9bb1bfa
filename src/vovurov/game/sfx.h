// The game's sound ids and the player every screen and the match call. Sounds are synthesized at
// start-up by the sound module; until it is in the build, a play is only counted (per id, and the
// last one asked for), so that the screens' sound choices can be checked.
//
//   vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
#pragma once

#include "qv/src/lib/base.h"

struct VovurovGame;

// The 32 sounds (VovurovSfxId): ids 0-25 are match sounds, 26-31 menu and match-flow sounds.
enum VovurovSfxId : u32 {
    SFX_HIT_LIGHT = 0,
    SFX_HIT_MEDIUM = 1,
    SFX_HIT_HEAVY = 2,
    SFX_HIT_STRONG = 3,
    SFX_HIT_RING_LIGHT = 4,
    SFX_HIT_RING_MEDIUM = 5,
    SFX_HIT_RING_HEAVY = 6,
    SFX_HIT_RING_STRONG = 7,
    SFX_SHIELD_HIT = 8,
    SFX_SHIELD_HIT_HEAVY = 9,
    SFX_SHIELD_BREAK = 10,
    SFX_SWING = 11,
    SFX_SWING_HEAVY = 12,
    SFX_GRAB = 13,
    SFX_THROW = 14,
    SFX_KO = 15,
    SFX_JUMP = 16,
    SFX_JUMP_AERIAL = 17,
    SFX_LAND = 18,
    SFX_LAND_HEAVY = 19,
    SFX_DASH = 20,
    SFX_WAVELAND = 21,
    SFX_TECH = 22,
    SFX_TECH_ROLL = 23,
    SFX_DOWN_BOUND = 24,
    SFX_LEDGE_CATCH = 25,
    SFX_UI_MOVE = 26,
    SFX_UI_CONFIRM = 27,
    SFX_UI_BACK = 28,
    SFX_MATCH_READY = 29,
    SFX_MATCH_GO = 30,
    SFX_MATCH_END = 31,
    SFX_COUNT = 32,
};

// The sound state of the game block (256 bytes at its place).
struct VovurovSfx {
    u32 plays[SFX_COUNT];  // plays asked for, per id
    i32 last_id;           // the id of the last play, -1 none (0 in a fresh block: check plays)
    u8 reserved[256 - SFX_COUNT * 4 - 4];
};
static_assert(sizeof(VovurovSfx) == 256, "VovurovSfx keeps its 256 bytes");

// Plays sound id at pan (-1 left .. 1 right) and gain; an id above 31 is ignored.
void vovurov_sfx_play(VovurovSfx* sfx, u32 id, f32 pan, f32 gain);
// The menus' way: pan 0, gain 1.
void vovurov_sfx_play_centred(VovurovSfx* sfx, u32 id);
