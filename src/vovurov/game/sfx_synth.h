// The recipes of the game's 32 sounds: each call builds one mono buffer of float samples at
// 48000 Hz from layers of filtered noise, gliding oscillators, resonator banks and chords, and the
// procedural sound bank's whoosh, jump and landing generators. Every random draw comes from the
// one generator the caller hands to every call, so the variants of a sound differ and the whole
// set is the same on every run.
//
//   Rng rng; rng_seed(&rng, 720983);
//   PgSfxBuffer b; vovurov_sfx_synth(&b, SFX_KO, &scratch, &scratch, &rng);  // inside a temp scope
//
// The layer primitives below add into a buffer of n samples from sample s = trunc(start * 48000)
// on (nothing, and no random draw, when s >= n); a layer of d seconds covers
// min(trunc(d * 48000), n - s) samples. "decay" times are -60 dB times: the level falls by a
// factor 1000 over that time and envelope factors below 1e-4 become 0.
#pragma once

#include "qv/src/engine/procgen/pg_sfx_recipe.h"
#include "qv/src/lib/base.h"

struct Allocator;
struct Rng;

#define SFX_SYNTH_RATE 48000u

// Builds sound id's samples (ids above 31 give 0.4 s of silence, finished as usual): the buffer
// from `buffer`, every layer's scratch from `layers`. A failed allocation gives an empty result.
void vovurov_sfx_synth(PgSfxBuffer* out, u32 id, Allocator* layers, Allocator* buffer, Rng* rng);

// The sample count of id's buffer before its layers are added (the bank-made ids 11, 12, 16, 18
// and 19 take the length their generator returns instead).
u32 sfx_synth_length(u32 id);

// Where a layer adds its samples: the buffer, the allocator its scratch comes from (nothing is
// added when that fails) and the generator of its random draws.
struct SfxLayerOut {
    f32* samples;
    u32 count;
    Allocator* scratch;
    Rng* rng;
};

// Noise of a kind (PG_SFX_NOISE_*) through a high-pass then a low-pass state-variable filter
// (Q 0.7071 each), times gain * 10^(-3 t / decay).
void sfx_layer_noise(const SfxLayerOut* out, f32 start, f32 duration, f32 highpass, f32 lowpass, f32 gain, f32 decay,
                     u32 kind);
// An oscillator (PG_SFX_WAVE_*) gliding geometrically from f0 to f1 over the layer (linearly when
// either is not positive), under a linear attack to gain and a decay counted from its end.
void sfx_layer_tone(const SfxLayerOut* out, f32 start, f32 duration, f32 f0, f32 f1, u32 waveform, f32 gain,
                    f32 attack, f32 decay);
// One triangle tone per frequency, all from start: attack 0.004 s, decay 0.6 * duration.
void sfx_layer_chord(const SfxLayerOut* out, f32 start, const f32* frequencies, u32 count, f32 duration, f32 gain);
// Two-pole resonators (Q from each mode's decay, modes at or above 0.22 * 48000 Hz skipped) run
// over one excitation of white noise in its first 96 samples, each added with gain * its gain.
void sfx_layer_modes(const SfxLayerOut* out, f32 start, const f32* frequencies, const f32* decays, const f32* gains,
                     u32 count, f32 gain);
// White noise through a band-pass of quality q whose centre glides geometrically from f0 to f1,
// under an attack to gain and a decay of duration - attack.
void sfx_layer_sweep_noise(const SfxLayerOut* out, f32 start, f32 duration, f32 f0, f32 f1, f32 q, f32 gain,
                           f32 attack);
// A wooden knock: the modes 110, 175 and 260 Hz (decays 0.16, 0.12, 0.09 s; gains 1, 0.7, 0.45).
void sfx_layer_knock(const SfxLayerOut* out, f32 start, f32 gain);
// A 20 ms white click band-limited to 1200-4000 Hz at the start of the buffer.
void sfx_layer_click(const SfxLayerOut* out, f32 gain);
// Two short sine blips with their octaves: f1 at once, f2 45 ms later (the menu sounds).
void sfx_two_tone(const SfxLayerOut* out, f32 f1, f32 f2);
// A blow on a body of class c (0 light .. 3 strong) at weight w: contact click, two falling sine
// partials, for classes 2 and 3 a 60 -> 38 Hz boom, then the class's soft clip over the buffer.
void sfx_hit_body(const SfxLayerOut* out, u32 c, f32 w);
// The body hit of class c with five metal modes ringing from 1 ms on and a short falling hiss.
void sfx_hit_blade(const SfxLayerOut* out, u32 c);
// A struck shield: three ringing modes (lower and longer when heavy), a thump and a tick.
void sfx_shield_ring(const SfxLayerOut* out, b32 heavy);

// The finish of every recipe but the bank-made ones: a DC blocker from a zero state, a linear
// fade over the last 240 samples (k places from the end times k / 240), the soft limit.
void sfx_synth_finish(f32* samples, u32 count);
