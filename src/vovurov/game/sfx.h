// The game's sounds: the sound table, the player every screen and the match call, the match
// sounds derived from two consecutive match states, the per-frame mixer step, and two diagnostic
// modes: TAVREL_AUDIO mutes the game (and with "wav:<path>" records the mix of the effects and menu
// buses offline to a WAV file), VOVUROV_SFX_DUMP writes every synthesized variant as a WAV file
// under "out/sounds" with one level line per sound.
//
//   vovurov_sfx_init(&game->sfx, gpu);                         // once, at start-up
//   vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);      // the menus
//   vovurov_sfx_events(&game->sfx, &previous, &game->match);   // after every simulated tick
//   vovurov_sfx_update(&game->sfx, dt);                        // once a frame
//
// Main lane only. Every play is counted per id (plays, last_id) even while the sounds are off,
// so that the screens' sound choices can be checked without a mixer.
#pragma once

#include "qv/src/engine/audio/audio_system.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/rng.h"

struct MatchState;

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

// Variants of the match sounds (ids below SFX_MATCH_SOUNDS); the others have one.
#define SFX_VARIANTS_MAX 4u
#define SFX_MATCH_SOUNDS 26u
#define SFX_VARIANT_TOTAL 110u
#define SFX_SEED_PLAY 24333u
#define SFX_SEED_SYNTH 720983u
#define SFX_ARENA_RESERVE (64ull << 20)
#define SFX_ARENA_COMMIT (4ull << 20)
// Sources of the mixer: the 110 variants do not fit the default pool of 64.
#define SFX_MIXER_SOURCES 128u
#define SFX_DUMP_DIR "out/sounds"
#define SFX_DUMP_PATH "out/sounds/%_%.wav%"

// Messages of the sound module (exact texts).
#define SFX_MSG_SYNTHESIZED "sfx: % voices synthesized in % ms"
#define SFX_MSG_MUTED "sfx: muted%%"
#define SFX_MSG_RECORDING_TO ", recording to "
#define SFX_MSG_WRITE_FAILED "sfx: could not write %"
#define SFX_MSG_LIMIT "sfx: the recording reached the WAV size limit; recording stops"
#define SFX_MSG_STATS "sfx: % rms % peak % dc % nan %  below 200 Hz %%%  above 2 kHz %%%"
// What the refusals of the sound settings say (the reader's own form, env_setting.h).
#define SFX_DUMP_ENV_TEXT "1 (write every voice under out/sounds) or 0"
#define SFX_DUMP_ENV_INSTEAD "no sound dump"
#define SFX_AUDIO_ENV_TEXT "1 (mute) or wav: and a file name without control characters (mute and record)"
#define SFX_AUDIO_ENV_INSTEAD "sounds play, nothing recorded"

// The sound state of the game block (VovurovGame.sfx). Sounds are synthesized once at start-up
// into 16-bit sources of the engine mixer; the mixer and every sample live in the sound arena.
struct VovurovSfx {
    b32 enabled;                       // 1 once vovurov_sfx_init has made the mixer and its sources
    Allocator allocator;               // over the sound arena (64 MiB): the mixer, PCM, the recording's block
    AudioSystem* mixer;                // in the sound arena; null without an output device
    Rng rng;                           // pitch and gain of each play
    u32 variants[SFX_COUNT];           // variants per id: 4 below 26, else 1
    u32 next_variant[SFX_COUNT];
    AudioHandle sources[SFX_COUNT][SFX_VARIANTS_MAX];
    b32 muted;                         // TAVREL_AUDIO is set: the settings hold the master bus at 0
    const char* capture_path;          // the offline recording's file (in the sound arena), null none
    f32 capture_gain_master;           // the settings' volumes as gains, for mixing the recording
    f32 capture_gain_sfx;
    f32 capture_gain_ui;
    f64 capture_carry;                 // the fraction of a frame carried between updates
    // The recording keeps only its unsaved samples: the file holds its header from the start and
    // grows by a block at each save, so it is a whole WAV file at every moment.
    i16* capture_block;                // capture_capacity interleaved samples from the sound arena
    u32 capture_capacity;
    u32 capture_count;                 // samples in the block, not yet in the file
    u32 capture_saved;                 // samples in the file after its header
    u32 capture_since_save;            // samples rendered since the last save was tried
    u32 capture_limit;                 // most samples the file may hold (its sizes are 32-bit)
    b32 capture_header;                // the file has its header
    b32 capture_full;                  // the limit was reached: the recording stops at the next save
    u32 plays[SFX_COUNT];              // plays asked for, per valid id
    i32 last_id;                       // the id of the last play, -1 none (0 in a fresh block: check plays)
    // What the last voice started with (diagnostics).
    u32 last_variant;
    f32 last_volume;
    f32 last_pitch;
    f32 last_pan;
    AudioHandle last_voice;
};

// Opens the mixer (device: an output device is wanted; without one the sounds stay off), reads
// TAVREL_AUDIO, synthesizes the 110 variants into sources and, with VOVUROV_SFX_DUMP set, writes
// them to "out/sounds" with their statistics lines (also without a device). Once, main lane.
void vovurov_sfx_init(VovurovSfx* sfx, b32 device);
// Plays sound id at pan (-1 left .. 1 right, clamped to +-0.35) and gain; an id above 31 is
// ignored. Counts the play even while the sounds are off. No allocation.
void vovurov_sfx_play(VovurovSfx* sfx, u32 id, f32 pan, f32 gain);
// The menus' way: pan 0, gain 1.
void vovurov_sfx_play_centred(VovurovSfx* sfx, u32 id);
// The match sounds of one simulated tick, from the previous and the new state.
void vovurov_sfx_events(VovurovSfx* sfx, const MatchState* prev, const MatchState* next);
// Once a frame with the unclamped frame time: feeds the device, or renders the recording.
void vovurov_sfx_update(VovurovSfx* sfx, f32 dt);
// Reads VOVUROV_SFX_DUMP: 1 when it asks for the sound dump ("1"); any other value is refused.
b32 vovurov_sfx_dump_env();
// Reads TAVREL_AUDIO: mutes, and with "wav:<path>" starts the recording (needs the mixer).
void vovurov_sfx_env(VovurovSfx* sfx);
// Appends the recording's unsaved samples to its file and brings the header's sizes up to date;
// a failed write is logged and kept for the next save. Called every 5 s of audio and on quit.
void vovurov_sfx_capture_save(VovurovSfx* sfx);
// Writes one normalized variant (variant counted from 0) as "out/sounds/<name>_<variant + 1>.wav";
// for variant 0 also logs its statistics line. Temporary memory from allocator.
void vovurov_sfx_dump_voice(u32 id, u32 variant, const f32* samples, u32 count, Allocator* allocator);
// The share of the energy of samples (48000 Hz) that a state-variable filter of type (0 low-pass,
// 1 high-pass, Q 0.7071) at cutoff passes; 0 for silence.
f32 sfx_band_share(const f32* samples, u32 count, u32 type, f32 cutoff);
// The table: name (dump file names), gain and bus of an id (ids above 31: null, 0, master).
const char* sfx_name(u32 id);
f32 sfx_gain(u32 id);
i32 sfx_bus(u32 id);
