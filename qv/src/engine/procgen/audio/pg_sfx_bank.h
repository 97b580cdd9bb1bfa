// The procedural sound-effect bank: requests by kind are quantised into keys, each key is
// rendered once by its recipe into an audio source (48 cached voices, least recently played
// replaced, four round-robin variants per quantised request), and played with a small random
// detune and gain spread. Beside it, the streamed ambience voice: an endless ambience bed
// pumped each frame into a push stream played by one protected voice.
//
//   PgSfxBank bank;
//   pg_sfx_bank_init(&bank, &audio, &allocator, 0);
//   PgSfxKnockRequest k = {0.5f, 0.7f};
//   AudioHandle v = pg_sfx_bank_play_knock(&bank, &k, nullptr);
//
//   PgSfxAmbienceVoice amb = {};
//   pg_sfx_ambience_start(&amb, &bank, 0, 0.0f);
//   pg_sfx_ambience_pump(&amb, &bank);            // once per frame
//   pg_sfx_ambience_stop(&amb, &bank);
//
// Main-thread use only, like the audio calls it makes; renders use the calling lane's
// temporary arena.
#pragma once

#include "qv/src/engine/audio/audio_system.h"
#include "qv/src/engine/procgen/pg_sfx_gen.h"
#include "qv/src/engine/procgen/pg_sfx_recipe.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/rng.h"

#define PG_SFX_BANK_SLOTS 48u
#define PG_SFX_KIND_COUNT 10u
#define PG_SFX_BANK_DEFAULT_SEED 10874893ull  // 0xA5F00D
#define PG_SFX_BANK_RATE 48000u

// Sound kinds: index of the round-robin counter, the gain override and the key's kind tag.
#define PG_SFX_KNOCK 0u
#define PG_SFX_IMPACT 1u
#define PG_SFX_FOOTSTEP 2u
#define PG_SFX_JUMP 3u
#define PG_SFX_LAND 4u
#define PG_SFX_CHIME 5u
#define PG_SFX_UI 6u
#define PG_SFX_KIND_RESERVED 7u  // a gain slot and a default gain, no request entry point
#define PG_SFX_COLLISION 8u
#define PG_SFX_SWITCH 9u

struct PgSfxVoiceSlot {
    u64 key;
    AudioHandle source;  // the rendered sound
    u64 last_use;        // use clock at the last play; 0 = never played
    u32 valid;           // 1 when the slot holds a source; an invalid slot is all zeros
};

struct PgSfxBank {
    AudioSystem* audio;  // null: every play returns 0
    Allocator* alloc;    // the 16-bit copies inside the sources
    u64 seed;            // 0 at init = default 10874893
    u32 sample_rate;     // always 48000
    PgSfxVoiceSlot slots[PG_SFX_BANK_SLOTS];
    u32 round_robin[PG_SFX_KIND_COUNT];
    f32 gains[PG_SFX_KIND_COUNT];  // 0 = the kind's default gain
    u64 clock;
    Rng rng;        // play-time detune and gain spread
    u32 rendered;   // sounds rendered into sources so far
};

// Request records, one per kind with an entry point.
struct PgSfxKnockRequest {
    f32 pitch;      // 0..1
    f32 intensity;  // 0..1; 0 or less = default 0.7
};
struct PgSfxImpactRequest {
    i32 material;
    f32 tune;      // hertz, rounded to whole hertz (part of the key)
    f32 size;      // 0..1
    f32 volume;    // 0 or less = 1; clamped to 0.05..1
    f32 softness;  // 0..1
};
struct PgSfxFootstepRequest {
    i32 surface;
    i32 gait;
    f32 volume;  // 0 or less = 1; clamped to 0.1..2
};
struct PgSfxJumpRequest {
    f32 strength;  // 0 or less = default 0.6
};
struct PgSfxLandRequest {
    i32 surface;
    f32 weight;  // 0 or less = default 0.5
};
struct PgSfxChimeRequest {
    f32 pitch;  // 0..1
    i32 notes;  // 0 = default 3
};
struct PgSfxUiRequest {
    i32 kind;    // blip kind
    f32 volume;  // 0 or less = 1
};
struct PgSfxCollisionRequest {
    i32 material;
    f32 speed;   // quantised over 0..240 in six steps
    i32 scrape;
};
struct PgSfxSwitchRequest {
    i32 kind;
    f32 pitch;   // 0..1
    f32 volume;  // 0 or less = 0.7; clamped to 0.05..1
    f32 gap;     // seconds, rounded to whole milliseconds (part of the key)
    i32 ping;
};

// Asserts bank, audio and alloc; zero-fills and seeds.
void pg_sfx_bank_init(PgSfxBank* bank, AudioSystem* audio, Allocator* alloc, u64 seed);
// The cached source of key, rendered by render(ctx, user) on a miss; 0 when nothing was rendered.
AudioHandle pg_sfx_bank_get_or_render(PgSfxBank* bank, u64 key, PgSfxRecipeFn render, const void* user);
// Plays source with spread and the kind's gain; marks key's slot as used. 0 for a dead source.
AudioHandle pg_sfx_bank_play_voice(PgSfxBank* bank, u32 kind, u64 key, AudioHandle source, f32 detune,
                                   const AudioPlayParams* params);
AudioHandle pg_sfx_bank_play_knock(PgSfxBank* bank, const PgSfxKnockRequest* req, const AudioPlayParams* params);
AudioHandle pg_sfx_bank_play_impact(PgSfxBank* bank, const PgSfxImpactRequest* req, const AudioPlayParams* params);
AudioHandle pg_sfx_bank_play_footstep(PgSfxBank* bank, const PgSfxFootstepRequest* req,
                                      const AudioPlayParams* params);
AudioHandle pg_sfx_bank_play_jump(PgSfxBank* bank, const PgSfxJumpRequest* req, const AudioPlayParams* params);
AudioHandle pg_sfx_bank_play_land(PgSfxBank* bank, const PgSfxLandRequest* req, const AudioPlayParams* params);
AudioHandle pg_sfx_bank_play_chime(PgSfxBank* bank, const PgSfxChimeRequest* req, const AudioPlayParams* params);
AudioHandle pg_sfx_bank_play_ui(PgSfxBank* bank, const PgSfxUiRequest* req, const AudioPlayParams* params);
AudioHandle pg_sfx_bank_play_collision(PgSfxBank* bank, const PgSfxCollisionRequest* req,
                                       const AudioPlayParams* params);
AudioHandle pg_sfx_bank_play_switch(PgSfxBank* bank, const PgSfxSwitchRequest* req, const AudioPlayParams* params);
// Releases every valid slot's source and zeroes it; counters, gains and clock stay.
void pg_sfx_bank_clear(PgSfxBank* bank);
// The slot get-or-render uses for key: the matching slot; else the first empty one; else the
// least recently played one, released and zeroed.
PgSfxVoiceSlot* pg_sfx_bank_slot_for_key(PgSfxBank* bank, u64 key);
// gain > 0 overrides kind 0..9; else back to the default. Other kinds are ignored.
void pg_sfx_bank_set_gain(PgSfxBank* bank, u32 kind, f32 gain);
f32 pg_sfx_default_gain(u32 kind);
f32 pg_sfx_bank_gain(const PgSfxBank* bank, u32 kind);
// Post-increments the kind's counter; returns the old value AND 3.
u32 pg_sfx_bank_next_round_robin(PgSfxBank* bank, u32 kind);
// floor(clamp(x, 0, 0.9999) * steps), at most steps - 1.
u32 pg_sfx_quantize(f32 x, u32 steps);

// ---------------------------------------------------------------------------
// Streamed ambience voice

struct PgSfxAmbienceVoice {
    PgSfxAmbience ambience;
    AudioHandle stream;
    AudioHandle voice;
    u32 target_frames;  // fill level kept queued
};

// Stops a running record first, then initialises the ambience (seed 0 = the bank's seed),
// creates a mono 16-bit stream of buffer_seconds (0 or less = 0.25 s), pumps once and starts a
// protected voice on it.
void pg_sfx_ambience_start(PgSfxAmbienceVoice* v, PgSfxBank* bank, u64 seed, f32 buffer_seconds);
// Tops the stream up towards target_frames, never past its free space.
void pg_sfx_ambience_pump(PgSfxAmbienceVoice* v, PgSfxBank* bank);
// Fades the voice out over 0.2 s, releases the stream and zeroes the record.
void pg_sfx_ambience_stop(PgSfxAmbienceVoice* v, PgSfxBank* bank);
// Frames one pump writes: min(free_bytes / 2, target - queued), 0 when queued >= target.
u32 pg_sfx_ambience_pump_frames(u32 queued, u32 target, u32 free_bytes);
