// The recipes of the game's 32 sounds: each call builds one mono buffer of float samples at
// 48000 Hz from layers of filtered noise, gliding oscillators, resonator banks and chords, and the
// procedural sound bank's whoosh, jump and landing generators. Every random draw comes from the
// one generator the caller hands to every call, so the variants of a sound differ and the whole
// set is the same on every run.
//
//   Rng rng; rng_seed(&rng, 720983);
//   PgSfxBuffer b; vovurov_sfx_synth(&b, SFX_KO, &scratch, &scratch, &rng);  // inside a temp scope
#pragma once

#include "qv/src/engine/procgen/pg_sfx_recipe.h"
#include "qv/src/lib/base.h"

struct Allocator;
struct Rng;

#define SFX_SYNTH_RATE 48000u

// Builds sound id's samples (ids above 31 give 0.4 s of silence, finished as usual): the buffer
// from `buffer`, every layer's scratch from `layers`.
void vovurov_sfx_synth(PgSfxBuffer* out, u32 id, Allocator* layers, Allocator* buffer, Rng* rng);

// The sample count of id's buffer before its layers are added (the bank-made ids 11, 12, 16, 18
// and 19 take the length their generator returns instead).
u32 sfx_synth_length(u32 id);
