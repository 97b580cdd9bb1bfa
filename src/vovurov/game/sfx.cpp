// The game's sounds: the table, start-up synthesis into mixer sources, the player, the match
// sounds of each tick, the per-frame mixer step with its offline recording, and the dumps.
#include "src/vovurov/game/sfx.h"

#include <string.h>

#include "qv/src/engine/procgen/pg_sfx_dsp.h"
#include "qv/src/lib/audio/audio_wav.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"
#include "src/vovurov/game/sfx_synth.h"
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/match_state.h"

// At start-up each sound is synthesised in one or more variants, brought to a common loudness and
// turned into a mixer source. During play, vovurov_sfx_events compares two successive match states
// and calls vovurov_sfx_play for what changed between them; nothing here writes to the match. Once
// per frame vovurov_sfx_update advances the mixer, and when a recording is on it mixes in small
// blocks, collects the effects and menu buses in memory and saves them to a WAV file at intervals.
// VovurovSfx holds all the state, and vovurov_sfx_init has to run before the mixer is used.
#define SFX_TARGET_RMS 0.12f
#define SFX_PEAK_LIMIT 0.95f
// Together with SFX_PAN_UNITS this keeps sounds near the middle: the limit is reached 42 units
// from the centre (42 / 120 = 0.35), and anything further out sounds from the same place.
#define SFX_PAN_LIMIT 0.35f
#define SFX_PAN_UNITS 120.0f          // simulation units of x per unit of pan
#define SFX_ENV_AUDIO_CHARS 511u      // TAVREL_AUDIO: at most 510 characters (a longer one is refused)
#define SFX_ENV_DUMP_CHARS 7u         // VOVUROV_SFX_DUMP: at most 6 characters
#define SFX_CAPTURE_SECONDS 5u        // the recording is saved every 5 s of audio
#define SFX_WAV_HEADER 44u
#define SFX_SWING_LEAD 2              // a swing sounds 2 frames before its first hitbox
// Damage is 16.16 fixed point, so this is 12.0.
#define SFX_SWING_HEAVY_DAMAGE 0xC0000
#define SFX_SHIELD_HEAVY_STUN 8
#define SFX_WAVELAND_SPEED 0x999A     // 0.6 units per tick
#define SFX_HARD_LANDING_LAG 10
#define SFX_COUNTDOWN_GO 80

struct SfxRow {
    const char* name;
    f32 gain;
};

// Indexed by sound id, so the rows must keep the order of the ids. The four blade hits directly
// follow the four body hits, which sfx_hit_id relies on. The names also become part of the dump's
// file names.
static const SfxRow SFX_TABLE[SFX_COUNT] = {
    {"hit_body_1", 0.55f},  {"hit_body_2", 0.70f},   {"hit_body_3", 0.85f},       {"hit_body_4", 1.00f},
    {"hit_blade_1", 0.55f}, {"hit_blade_2", 0.70f},  {"hit_blade_3", 0.85f},      {"hit_blade_4", 1.00f},
    {"shield_hit", 0.60f},  {"shield_hit_heavy", 0.80f}, {"shield_break", 1.00f}, {"swing", 0.30f},
    {"swing_heavy", 0.40f}, {"grab", 0.60f},         {"throw", 0.50f},            {"ko", 1.00f},
    {"jump", 0.40f},        {"double_jump", 0.35f},  {"land", 0.35f},             {"land_hard", 0.55f},
    {"dash", 0.30f},        {"wavedash", 0.45f},     {"tech", 0.60f},             {"tech_roll", 0.60f},
    {"down_bound", 0.60f},  {"ledge", 0.50f},        {"ui_move", 0.30f},          {"ui_confirm", 0.45f},
    {"ui_back", 0.45f},     {"ready", 0.60f},        {"go", 0.80f},               {"game", 0.90f},
};

const char* sfx_name(u32 id) { return id < SFX_COUNT ? SFX_TABLE[id].name : nullptr; }
f32 sfx_gain(u32 id) { return id < SFX_COUNT ? SFX_TABLE[id].gain : 0.0f; }
// Ids below SFX_MATCH_SOUNDS belong to the match and the rest to the menus. The same border
// decides the number of variants and whether a sound is varied when played.
i32 sfx_bus(u32 id) {
    if (id >= SFX_COUNT) return AUDIO_BUS_MASTER;
    return id < SFX_MATCH_SOUNDS ? AUDIO_BUS_SFX : AUDIO_BUS_UI;
}

// ---------------------------------------------------------------------------
// Start-up

static u32 sfx_variant_count(u32 id) { return id < SFX_MATCH_SOUNDS ? SFX_VARIANTS_MAX : 1u; }

b32 vovurov_sfx_dump_env() {
    char value[SFX_ENV_DUMP_CHARS];
    if (!os_setting_read(ENV_SETTING_TAG, "VOVUROV_SFX_DUMP", value, sizeof value, SFX_DUMP_ENV_INSTEAD)) return 0;
    // Exactly "1" or "0": anything else ("2x", "yes", " 1 ", "01") is said, not taken for a wish to write files.
    u32 on = 0;
    if (!env_setting_switch(value, &on)) {
        env_setting_refused("VOVUROV_SFX_DUMP", value, SFX_DUMP_ENV_TEXT, SFX_DUMP_ENV_INSTEAD);
        return 0;
    }
    return on;
}

// Builds the mixer only for an output device, but synthesises for a device or a dump. With neither
// it returns without touching the struct, so the caller has to hand in a zeroed one for enabled to
// read as off.
void vovurov_sfx_init(VovurovSfx* sfx, b32 device) {
    const b32 dump = vovurov_sfx_dump_env();
    // Without an output device nothing plays; only a dump asks for the synthesis.
    if (!device && !dump) return;
    Arena* arena = nullptr;
    if (device) {
        arena = QV_ARENA_CREATE(SFX_ARENA_RESERVE, SFX_ARENA_COMMIT);
        arena->name = "game: sounds";
        arena_allocator(&sfx->allocator, arena);
        sfx->mixer = (AudioSystem*)sfx->allocator.alloc(sfx->allocator.user, sizeof(AudioSystem), 16, 1);
        AudioInitDesc desc = {};
        desc.max_sources = SFX_MIXER_SOURCES;
        audio_init(sfx->mixer, &sfx->allocator, &desc);
        sfx->capture_gain_master = sfx->capture_gain_sfx = sfx->capture_gain_ui = 1.0f;
    }
    rng_seed(&sfx->rng, SFX_SEED_PLAY);
    // Has to follow audio_init: a recording started from the environment reads the mixer's channel
    // count and sample rate.
    if (device) vovurov_sfx_env(sfx);
    Rng synth;
    // Synthesis has its own generator with a fixed seed, running on through all ids and variants.
    // What one voice draws from it shifts the numbers left for the voices after it, so reordering
    // this loop can change how later sounds come out.
    rng_seed(&synth, SFX_SEED_SYNTH);
    if (dump) os_directory_create(SFX_DUMP_DIR);
    const u64 t0 = os_time_ns();
    for (u32 id = 0; id < SFX_COUNT; id++) {
        sfx->variants[id] = sfx_variant_count(id);
        for (u32 j = 0; j < sfx->variants[id]; j++) {
            // The scratch memory is released after each voice, so the peak need is one voice and
            // not the whole set.
            ScratchScope scope;
            tctx_scratch_begin(&scope, arena);
            PgSfxBuffer b = {};
            vovurov_sfx_synth(&b, id, &scope.allocator, &scope.allocator, &synth);
            // Levels are evened out here so that the gains in SFX_TABLE alone set how loud the
            // sounds are relative to each other.
            pg_sfx_normalize(b.samples, b.count, SFX_TARGET_RMS, SFX_PEAK_LIMIT);
            if (sfx->mixer) {
                // The two extra bytes keep the request above zero even for a voice without
                // samples.
                i16* pcm = (i16*)scope.allocator.alloc(scope.allocator.user, (u64)b.count * 2 + 2, 16, 0);
                if (pcm) {
                    pg_sfx_to_s16(b.samples, b.count, pcm);
                    WavPcmDesc d;
                    wav_desc_mono16(&d, pcm, b.count, SFX_SYNTH_RATE);
                    // A failed source stays null: playing it starts nothing.
                    sfx->sources[id][j] = audio_source_from_pcm(sfx->mixer, &d, &sfx->allocator);
                }
            }
            if (dump) vovurov_sfx_dump_voice(id, j, b.samples, b.count, &scope.allocator);
            tctx_temp_end(&scope.temp);
        }
    }
    const f64 ms = os_ns_to_ms(os_time_diff_ns(os_time_ns(), t0));
    QV_INFO("vovurov", SFX_MSG_SYNTHESIZED, SFX_COUNT, fmt_float_p(ms, 1));
    // A run that only dumps has no mixer, so playback stays off although the variants were
    // counted.
    sfx->enabled = sfx->mixer != nullptr;
}

// ---------------------------------------------------------------------------
// Playing

void vovurov_sfx_play(VovurovSfx* sfx, u32 id, f32 pan, f32 gain) {
    if (id >= SFX_COUNT) return;
    sfx->plays[id]++;
    sfx->last_id = (i32)id;
    if (!sfx->enabled) return;
    const u32 count = sfx->variants[id] ? sfx->variants[id] : 1u;
    // Variants take turns, so a repeated sound does not use the same one twice running: with three
    // variants the order is 0, 1, 2, 0.
    const u32 v = sfx->next_variant[id] % count;
    sfx->next_variant[id] = (v + 1) % count;
    f32 pitch = 1.0f;
    f32 g = 1.0f;
    // Match sounds vary by up to 3 percent in pitch and lose up to 8 percent of volume. Menu
    // sounds play unvaried and draw nothing from the generator.
    if (id < SFX_MATCH_SOUNDS) {
        pitch = rng_range_f32(&sfx->rng, 0.97f, 1.03f);
        g = rng_range_f32(&sfx->rng, 0.92f, 1.0f);
    }
    // Only NaN differs from itself. It would pass both limit comparisons below unchanged and reach
    // the mixer.
    if (!(pan == pan)) pan = 0.0f;
    AudioPlayParams p = {};
    p.volume = gain * SFX_TABLE[id].gain * g;
    p.pitch = pitch;
    p.pan = pan > SFX_PAN_LIMIT ? SFX_PAN_LIMIT : pan < -SFX_PAN_LIMIT ? -SFX_PAN_LIMIT : pan;
    p.bus = sfx_bus(id);
    sfx->last_variant = v;
    sfx->last_volume = p.volume;
    sfx->last_pitch = p.pitch;
    sfx->last_pan = p.pan;
    sfx->last_voice = audio_voice_play(sfx->mixer, sfx->sources[id][v], &p);
}

void vovurov_sfx_play_centred(VovurovSfx* sfx, u32 id) { vovurov_sfx_play(sfx, id, 0.0f, 1.0f); }

// ---------------------------------------------------------------------------
// Match sounds

static b32 sfx_attacking(i32 action) {
    return action == ACTION_ATTACK || action == ACTION_ATTACK_AIR || action == ACTION_SPECIAL ||
           action == ACTION_SPECIAL_AIR || action == ACTION_CLIFF_ATTACK || action == ACTION_DOWN_ATTACK;
}

// The fighter is in action now, having not been before or having started it again.
static b32 sfx_entered(const VovurovSimState* p, const VovurovSimState* n, i32 action) {
    // A restart shows as a frame number lower than before. A fighter held on the same frame is not
    // a restart, so a freeze does not repeat the sound.
    return n->action == action && (p->action != action || n->action_frame < p->action_frame);
}

// The hit's sound: the class of the damage gained (whole percent), the ringing set for character
// 0's attacks on a fighter that was not being thrown.
static u32 sfx_hit_id(const VovurovSimState* p, const VovurovSimState* n, const VovurovSimState* other) {
    const i32 d = (n->damage - p->damage) >> 16;
    // The shift drops the fraction: a gain of 9.9 counts as 9 and is medium, 10.0 is heavy.
    u32 id = d >= 16 ? SFX_HIT_STRONG : d >= 10 ? SFX_HIT_HEAVY : d >= 5 ? SFX_HIT_MEDIUM : SFX_HIT_LIGHT;
    // Four rows further on lies the blade sound of the same strength, so a medium body hit becomes
    // a medium blade hit.
    if (other->character == 0 && sfx_attacking(other->action) && p->action != ACTION_THROWN) id += 4;
    return id;
}

// Announces an attack shortly before it can hit. The frame on which this happens comes from the
// move's data, so a retimed move keeps its sound in step without a change here.
static void sfx_swing(VovurovSfx* sfx, const VovurovSimState* p, const VovurovSimState* n, f32 pan) {
    if (!sfx_attacking(n->action) || n->move < 0 || n->move > 31 || n->hitlag > 0) return;
    // Nothing advanced since the last state, so the lead frame would match a second time and the
    // swing would sound twice.
    if (n->action == p->action && n->move == p->move && n->action_frame == p->action_frame) return;
    const VovurovMove* mv = sim_move_get(n->character, n->move, n->move_air);
    if (!mv || mv->hitbox_count <= 0) return;
    // Hitboxes need not be sorted by time, so the earliest start is searched for. The strongest
    // damage comes from the whole move, even from a hitbox that starts later than the first.
    i32 first = mv->hitboxes[0].start;
    i32 strongest = mv->hitboxes[0].damage;
    for (i32 h = 1; h < mv->hitbox_count && h < SIM_MOVE_MAX_HITBOXES; h++) {
        if (mv->hitboxes[h].start < first) first = mv->hitboxes[h].start;
        if (mv->hitboxes[h].damage > strongest) strongest = mv->hitboxes[h].damage;
    }
    // Equality makes this true on a single frame: with the first hitbox on frame 6 the swing
    // sounds on frame 4.
    if (first != n->action_frame + SFX_SWING_LEAD) return;
    vovurov_sfx_play(sfx, strongest >= SFX_SWING_HEAVY_DAMAGE ? SFX_SWING_HEAVY : SFX_SWING, pan, 1.0f);
}

// Compares one fighter before (p) and after (n) a tick and plays a sound for each change found;
// several may sound together. The opponent is needed only to pick the kind of hit.
static void sfx_fighter_events(VovurovSfx* sfx, const VovurovSimState* p, const VovurovSimState* n,
                               const VovurovSimState* other) {
    // Position is 16.16 fixed point: 24 units right of the centre give 24 / 120 = 0.2. Limiting is
    // left to vovurov_sfx_play.
    const f32 pan = (f32)n->x / 65536.0f / SFX_PAN_UNITS;
    // Hitlag rising from zero marks the tick of contact. Without a shield reaction or new damage
    // the fighter stays silent, so a hit is voiced by the one who takes it.
    if (n->hitlag > 0 && p->hitlag == 0) {
        if (n->action == ACTION_GUARD_SET_OFF) {
            vovurov_sfx_play(sfx, n->stun > SFX_SHIELD_HEAVY_STUN ? SFX_SHIELD_HIT_HEAVY : SFX_SHIELD_HIT, pan, 1.0f);
        } else if (n->damage > p->damage) {
            vovurov_sfx_play(sfx, sfx_hit_id(p, n, other), pan, 1.0f);
        }
    }
    if (sfx_entered(p, n, ACTION_GUARD_BREAK)) vovurov_sfx_play(sfx, SFX_SHIELD_BREAK, pan, 1.0f);
    if (sfx_entered(p, n, ACTION_DEAD)) vovurov_sfx_play(sfx, SFX_KO, pan, 1.0f);
    if (sfx_entered(p, n, ACTION_CAPTURE_WAIT)) vovurov_sfx_play(sfx, SFX_GRAB, pan, 1.0f);
    // A throw is heard at the release, when the fighter leaves the thrown state, whatever state
    // comes next.
    if (p->action == ACTION_THROWN && n->action != ACTION_THROWN) vovurov_sfx_play(sfx, SFX_THROW, pan, 1.0f);
    sfx_swing(sfx, p, n, pan);
    if (sfx_entered(p, n, ACTION_JUMP)) vovurov_sfx_play(sfx, SFX_JUMP, pan, 1.0f);
    if (sfx_entered(p, n, ACTION_JUMP_AERIAL)) vovurov_sfx_play(sfx, SFX_JUMP_AERIAL, pan, 1.0f);
    if (sfx_entered(p, n, ACTION_DASH)) vovurov_sfx_play(sfx, SFX_DASH, pan, 1.0f);
    b32 teched = 0;
    b32 bounced = 0;
    if (sfx_entered(p, n, ACTION_PASSIVE)) {
        vovurov_sfx_play(sfx, SFX_TECH, pan, 1.0f);
        teched = 1;
    }
    if (sfx_entered(p, n, ACTION_PASSIVE_ROLL)) {
        vovurov_sfx_play(sfx, SFX_TECH_ROLL, pan, 1.0f);
        teched = 1;
    }
    if (sfx_entered(p, n, ACTION_DOWN_BOUND)) {
        vovurov_sfx_play(sfx, SFX_DOWN_BOUND, pan, 1.0f);
        bounced = 1;
    }
    if (sfx_entered(p, n, ACTION_CLIFF_CATCH)) vovurov_sfx_play(sfx, SFX_LEDGE_CATCH, pan, 1.0f);
    // Touching down is the ground index going from negative to zero or more. A tech or a bounce in
    // the same tick has already sounded, and the landing sound would double it.
    if (p->ground < 0 && n->ground >= 0 && !teched && !bounced && n->action != ACTION_DEAD) {
        const b32 from_wave = p->action == ACTION_ESCAPE_AIR || p->action == ACTION_KNEE_BEND || p->action == ACTION_JUMP;
        const i32 speed = n->vx < 0 ? -n->vx : n->vx;
        // Falling faster than 2.6 units per tick, in 16.16: (vy + kb_vy) * 10 < -26.
        const i64 fall = ((i64)p->vy + (i64)p->kb_vy) * 10;
        if (from_wave && n->action == ACTION_LANDING_SPECIAL && speed > SFX_WAVELAND_SPEED) {
            vovurov_sfx_play(sfx, SFX_WAVELAND, pan, 1.0f);
        } else if (fall < -26ll * 65536 || n->lag > SFX_HARD_LANDING_LAG) {
            vovurov_sfx_play(sfx, SFX_LAND_HEAVY, pan, 1.0f);
        } else {
            vovurov_sfx_play(sfx, SFX_LAND, pan, 1.0f);
        }
    }
}

// Expects two successive states. Each sound needs a difference between them, so passing the same
// state twice plays nothing new for the phases, and a state that skips tick 80 of the countdown
// skips the go as well.
void vovurov_sfx_events(VovurovSfx* sfx, const MatchState* prev, const MatchState* next) {
    if (next->phase == MATCH_PHASE_COUNTDOWN && next->phase_tick == 1 && prev->phase_tick != 1) {
        vovurov_sfx_play(sfx, SFX_MATCH_READY, 0.0f, 1.0f);
    }
    if (next->phase == MATCH_PHASE_COUNTDOWN && next->phase_tick == SFX_COUNTDOWN_GO &&
        prev->phase_tick != SFX_COUNTDOWN_GO) {
        vovurov_sfx_play(sfx, SFX_MATCH_GO, 0.0f, 1.0f);
    }
    if (next->phase == MATCH_PHASE_ENDED && prev->phase != MATCH_PHASE_ENDED) {
        vovurov_sfx_play(sfx, SFX_MATCH_END, 0.0f, 1.0f);
    }
    for (i32 i = 0; i < 2; i++) {
        // The opponent is taken from the new state, so the attack that landed in this tick is the
        // one examined.
        sfx_fighter_events(sfx, &prev->fighters[i], &next->fighters[i], &next->fighters[1 - i]);
    }
}

// ---------------------------------------------------------------------------
// The mixer step and the recording

// Frames rendered at a time: a long frame is mixed in blocks of at most 50 ms.
static u32 sfx_capture_chunk(u32 rate) { return rate / 20 > 0 ? rate / 20 : 1u; }

// Lowest byte first, as WAV requires, independent of the machine: 0x12345678 is stored as 78 56 34
// 12.
static void sfx_put_u32(u8* out, u32 v) {
    out[0] = (u8)v;
    out[1] = (u8)(v >> 8);
    out[2] = (u8)(v >> 16);
    out[3] = (u8)(v >> 24);
}

// Writes the file anew with nothing but the header. That loses no samples, because capture_save
// stores none until a header write has succeeded, so capture_saved is still 0 here.
static b32 sfx_capture_write_header(VovurovSfx* sfx) {
    const u32 c = sfx->mixer->channels;
    const u32 rate = sfx->mixer->sample_rate;
    WavPcmDesc d;
    wav_desc_mono16(&d, nullptr, 0, rate);
    // The mono description is widened to the mixer's channels: stereo at 48000 Hz has 4 bytes per
    // frame and 192000 bytes per second.
    d.channels = (u16)c;
    d.block_align = (u16)(2 * c);
    d.byte_rate = 2 * c * rate;
    u8 header[SFX_WAV_HEADER];
    wav_write(&d, header, sizeof header);
    sfx_put_u32(header + 4, sfx->capture_saved * 2 + 36);
    sfx_put_u32(header + 40, sfx->capture_saved * 2);
    return os_write_file(sfx->capture_path, header, sizeof header);
}

static void sfx_capture_begin(VovurovSfx* sfx, const char* path, u32 length) {
    char* copy = (char*)sfx->allocator.alloc(sfx->allocator.user, length + 1, 1, 1);
    memcpy(copy, path, length);
    sfx->capture_path = copy;
    const u32 c = sfx->mixer->channels ? sfx->mixer->channels : 1u;
    const u32 rate = sfx->mixer->sample_rate;
    // Counted in samples of all channels. The spare chunk is needed because a save comes after the
    // block that crosses the five seconds, which may start just short of them. Stereo at 48000 Hz
    // gives (240000 + 2400) * 2 = 484800.
    sfx->capture_capacity = (SFX_CAPTURE_SECONDS * rate + sfx_capture_chunk(rate)) * c;
    sfx->capture_block =
        (i16*)sfx->allocator.alloc(sfx->allocator.user, (u64)sfx->capture_capacity * 2, 16, 1);
    // The RIFF size (data + 36) is 32-bit; the file ends on a whole frame.
    sfx->capture_limit = (0xFFFFFFFFu - 36u) / 2u / c * c;
    audio_bus_tap_enable(sfx->mixer, AUDIO_BUS_SFX, 1);
    audio_bus_tap_enable(sfx->mixer, AUDIO_BUS_UI, 1);
    // Written at once, so that an unusable path is reported at the start. A failure does not end
    // the recording, since each save tries the header again until it succeeds.
    sfx->capture_header = sfx_capture_write_header(sfx);
    if (!sfx->capture_header) QV_ERROR("vovurov", SFX_MSG_WRITE_FAILED, sfx->capture_path);
}

void vovurov_sfx_env(VovurovSfx* sfx) {
    char value[SFX_ENV_AUDIO_CHARS];
    const u32 n = os_setting_read(ENV_SETTING_TAG, "TAVREL_AUDIO", value, sizeof value, SFX_AUDIO_ENV_INSTEAD);
    if (n == 0) return;
    // "1", or "wav:" and a file name: any other value is no wish to mute, and a name holding a control
    // character (an escape, a line feed) names no file the player meant.
    const b32 wav = n > 4 && memcmp(value, "wav:", 4) == 0;
    if (!(n == 1 && value[0] == '1') && !(wav && !os_setting_has_control(value + 4))) {
        env_setting_refused("TAVREL_AUDIO", value, SFX_AUDIO_ENV_TEXT, SFX_AUDIO_ENV_INSTEAD);
        return;
    }
    sfx->muted = 1;
    const b32 record = wav && sfx->mixer;
    if (record) sfx_capture_begin(sfx, value + 4, n - 4);
    QV_INFO("vovurov", SFX_MSG_MUTED, record ? SFX_MSG_RECORDING_TO : "", record ? sfx->capture_path : "");
}

static i16 sfx_capture_sample(f32 v) {
    // NaN fails both comparisons and becomes silence in the last one. The scale is 32767 on both
    // sides, so -1.0 gives -32767, and 0.5 truncates to 16383.
    v = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : (v == v ? v : 0.0f);
    return (i16)(v * 32767.0f);
}

// Mixes the taps of the latest block into the recording's block (whole frames while there is room
// and the file's limit allows); 1 when this block reached the limit.
static b32 sfx_capture_append(VovurovSfx* sfx, u32 frames) {
    const u32 c = sfx->mixer->channels;
    const u32 total = frames * c;
    // Counted before the early return, so time goes on after the limit is reached. If the final
    // save failed, this is what brings up the next attempt.
    sfx->capture_since_save += total;
    if (sfx->capture_full) return 0;
    u32 fx_frames = 0;
    u32 ui_frames = 0;
    const f32* fx = audio_bus_tap_get(sfx->mixer, AUDIO_BUS_SFX, &fx_frames);
    const f32* ui = audio_bus_tap_get(sfx->mixer, AUDIO_BUS_UI, &ui_frames);
    // A missing or short tap counts as silence beyond its end, so the two buses stay aligned and
    // the recording keeps its length.
    const u32 fx_n = fx ? fx_frames * c : 0;
    const u32 ui_n = ui ? ui_frames * c : 0;
    const f32 gfx = sfx->capture_gain_master * sfx->capture_gain_sfx;
    const f32 gui = sfx->capture_gain_master * sfx->capture_gain_ui;
    // Normally there is room for the whole block. After failed saves the unsaved block stays, room
    // falls to zero and new samples are dropped, while those already held survive for the next
    // try.
    const u32 room = sfx->capture_capacity - sfx->capture_count;
    // Cannot wrap below zero, as what is saved and what is waiting together never exceed the
    // limit. Counts, capacity and limit are all multiples of the channel count, so the cut falls
    // between frames.
    const u32 allowed = sfx->capture_limit - sfx->capture_saved - sfx->capture_count;
    u32 keep = total < room ? total : room;
    if (keep >= allowed) {
        keep = allowed;
        sfx->capture_full = 1;
    }
    i16* out = sfx->capture_block + sfx->capture_count;
    for (u32 k = 0; k < keep; k++) {
        const f32 a = k < fx_n ? fx[k] * gfx : 0.0f;
        const f32 b = k < ui_n ? ui[k] * gui : 0.0f;
        out[k] = sfx_capture_sample(a + b);
    }
    sfx->capture_count += keep;
    // Reads 1 just once, for the block that set it, because later calls leave at the check above.
    return sfx->capture_full;
}

// Call once per frame with the elapsed seconds. While recording, the number of frames mixed
// follows dt, so the file's length matches the time passed here.
void vovurov_sfx_update(VovurovSfx* sfx, f32 dt) {
    if (!sfx->enabled) return;
    if (!sfx->capture_path) {
        audio_update(sfx->mixer, dt);
        return;
    }
    const u32 rate = sfx->mixer->sample_rate;
    const u32 c = sfx->mixer->channels;
    // The fraction of a frame is carried over, or the recording would slowly fall behind: 44100 Hz
    // at 1/144 s is 306.25 frames, so 306 are mixed and 0.25 waits. A negative or NaN dt counts as
    // zero.
    const f64 f = (f64)rate * (dt > 0.0f ? (f64)dt : 0.0) + sfx->capture_carry;
    u64 n = (u64)f;
    sfx->capture_carry = f - (f64)n;
    const u32 chunk = sfx_capture_chunk(rate);
    const u32 save_every = SFX_CAPTURE_SECONDS * rate * c;
    // The path is tested on each turn because a save can end the recording. The frames left in
    // this step are then not mixed, and the next call goes through audio_update.
    while (n > 0 && sfx->capture_path) {
        const u32 k = n < chunk ? (u32)n : chunk;
        audio_mix(sfx->mixer, (f32)k / (f32)rate, (i32)k);
        const b32 filled = sfx_capture_append(sfx, k);
        n -= k;
        if (filled || sfx->capture_since_save >= save_every) vovurov_sfx_capture_save(sfx);
    }
}

// Appends the waiting block to the file and closes the recording once it is full. It may be called
// at any time, also to store a last partial block; without a recording it does nothing.
void vovurov_sfx_capture_save(VovurovSfx* sfx) {
    if (!sfx->capture_path) return;
    // Reset before anything can fail, so a failing disk is tried again after another five seconds
    // of audio and not after every chunk.
    sfx->capture_since_save = 0;
    if (!sfx->capture_header) {
        sfx->capture_header = sfx_capture_write_header(sfx);
        if (!sfx->capture_header) {
            QV_ERROR("vovurov", SFX_MSG_WRITE_FAILED, sfx->capture_path);
            return;
        }
    }
    if (sfx->capture_count > 0) {
        // Samples first, then the sizes: the header never claims data that is not there. A failed
        // write keeps the block, and the next save writes it at the same place again.
        const u32 total = sfx->capture_saved + sfx->capture_count;
        u8 riff[4];
        u8 data[4];
        sfx_put_u32(riff, total * 2 + 36);
        sfx_put_u32(data, total * 2);
        // Computed in 64 bits because near the limit the offset passes 32 bits. After 480000 saved
        // samples the next block starts at 44 + 960000 = 960044.
        const u64 at = SFX_WAV_HEADER + (u64)sfx->capture_saved * 2;
        if (!os_write_file_range(sfx->capture_path, at, sfx->capture_block, sfx->capture_count * 2) ||
            !os_write_file_range(sfx->capture_path, 4, riff, 4) || !os_write_file_range(sfx->capture_path, 40, data, 4)) {
            QV_ERROR("vovurov", SFX_MSG_WRITE_FAILED, sfx->capture_path);
            return;
        }
        // Both change only after all three writes succeeded. Until then the same block, with
        // whatever was added to it, goes to the same offset.
        sfx->capture_saved = total;
        sfx->capture_count = 0;
    }
    // Reached only when the last block is on disk, as the failures above return earlier. Clearing
    // the path is what ends the recording; the taps are no longer read after that.
    if (sfx->capture_full) {
        QV_WARN("vovurov", SFX_MSG_LIMIT);
        sfx->capture_path = nullptr;
        audio_bus_tap_enable(sfx->mixer, AUDIO_BUS_SFX, 0);
        audio_bus_tap_enable(sfx->mixer, AUDIO_BUS_UI, 0);
    }
}

// ---------------------------------------------------------------------------
// Dumps

f32 sfx_band_share(const f32* samples, u32 count, u32 type, f32 cutoff) {
    PgSfxFilter f = {};
    pg_sfx_filter_init(&f, SFX_SYNTH_RATE, type, cutoff, 0.7071f);
    f64 in = 0.0;
    f64 out = 0.0;
    for (u32 i = 0; i < count; i++) {
        const f32 x = samples[i];
        const f32 y = pg_sfx_filter_process(&f, x);
        in += (f64)x * x;
        out += (f64)y * y;
    }
    return in > 0.0 ? (f32)(out / in) : 0.0f;
}

// Writes one voice as a WAV file and, for the first variant, logs its levels. It needs no mixer,
// so it also works without a device. The conversions take their memory from the caller's allocator
// and free nothing here.
void vovurov_sfx_dump_voice(u32 id, u32 variant, const f32* samples, u32 count, Allocator* allocator) {
    if (id >= SFX_COUNT) return;
    i16* pcm = (i16*)allocator->alloc(allocator->user, (u64)count * 2 + 2, 16, 0);
    if (!pcm) return;
    pg_sfx_to_s16(samples, count, pcm);
    WavPcmDesc d;
    wav_desc_mono16(&d, pcm, count, SFX_SYNTH_RATE);
    const WavFile file = wav_encode(&d, allocator);
    char path[128];
    StringBuilder sb;
    sb_init(&sb, path, sizeof path);
    // Variants count from 1 in the file name.
    sb_formatf(&sb, SFX_DUMP_PATH, SFX_TABLE[id].name, variant + 1, '\0');
    if (file.data) os_write_file(path, file.data, file.size);
    // One line of statistics per sound is enough for the log, so the other variants stop after
    // their file.
    if (variant != 0) return;
    PgSfxLevels levels;
    pg_sfx_stats(&levels, samples, count, SFX_SYNTH_RATE);
    // Percent of the energy passing a 200 Hz low-pass and a 2000 Hz high-pass. The two need not
    // add up to 100, since what lies between is in neither.
    const f32 low = sfx_band_share(samples, count, PG_SFX_FILTER_LOWPASS, 200.0f) * 100.0f;
    const f32 high = sfx_band_share(samples, count, PG_SFX_FILTER_HIGHPASS, 2000.0f) * 100.0f;
    QV_INFO("vovurov", SFX_MSG_STATS, SFX_TABLE[id].name, fmt_float_p(levels.rms, 4), fmt_float_p(levels.peak, 4),
            fmt_float_p(levels.dc, 5), levels.bad, fmt_float_p(low, 1), '%', "", fmt_float_p(high, 1), '%', "");
}
