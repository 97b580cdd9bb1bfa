/*
 * Turns sound requests into played voices through a small cache of rendered sources. A request
 * function rounds its inputs to a few steps, packs them into a key and passes key, recipe and
 * step-centre parameters to pg_sfx_bank_request, which finds or renders the source and plays it.
 * Volume and the pitch lost in rounding go into the play parameters, so they add no cache entries.
 * The bank's counters, clock and random generator carry over between calls, so play order affects
 * the result. The ambience half borrows only the bank's settings and must be started before it is
 * pumped.
 */
#include "qv/src/engine/procgen/audio/pg_sfx_bank.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/audio/audio_wav.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

#define PG_SFX_BANK_RNG_SALT 0x51ED270Bull
#define PG_SFX_AMBIENCE_FADE_SECONDS 0.2f
#define PG_SFX_AMBIENCE_BUFFER_DEFAULT 0.25f

// The position is the kind number, so the order has to follow the kind constants; a kind added
// without an entry would get a default gain of 0.
static const f32 pg_sfx_default_gains[PG_SFX_KIND_COUNT] = {1.0f, 0.6f, 0.7f, 0.6f, 1.1f,
                                                             0.9f, 0.7f, 0.7f, 1.0f, 1.0f};

// A handle counts as dead when its upper 32 bits are zero, whatever the lower half holds.
static b32 pg_sfx_handle_live(AudioHandle h) { return (h >> 32) != 0; }

// Zero-filling forgets any sources the bank already holds without releasing them, so
// pg_sfx_bank_clear has to come before a second init.
void pg_sfx_bank_init(PgSfxBank* b, AudioSystem* audio, Allocator* alloc, u64 seed) {
    QV_ASSERT(b && audio && alloc);
    memset(b, 0, sizeof(*b));
    b->audio = audio;
    b->alloc = alloc;
    b->sample_rate = PG_SFX_BANK_RATE;
    b->seed = seed ? seed : PG_SFX_BANK_DEFAULT_SEED;
    rng_seed(&b->rng, (u32)pg_sfx_fmix64(b->seed ^ PG_SFX_BANK_RNG_SALT));
}

f32 pg_sfx_default_gain(u32 kind) { return kind < PG_SFX_KIND_COUNT ? pg_sfx_default_gains[kind] : 1.0f; }

f32 pg_sfx_bank_gain(const PgSfxBank* b, u32 kind) {
    if (b && kind < PG_SFX_KIND_COUNT && b->gains[kind] > 0.0f) return b->gains[kind];
    return pg_sfx_default_gain(kind);
}

void pg_sfx_bank_set_gain(PgSfxBank* b, u32 kind, f32 gain) {
    if (!b || kind >= PG_SFX_KIND_COUNT) return;
    b->gains[kind] = gain > 0.0f ? gain : 0.0f;
}

// The counter belongs to the kind, not to the key: two different knocks in a row take variants 0
// and 1. Because 4 divides 2^32, the cycle stays unbroken when the counter wraps.
u32 pg_sfx_bank_next_round_robin(PgSfxBank* b, u32 kind) {
    if (!b || kind >= PG_SFX_KIND_COUNT) return 0;
    return b->round_robin[kind]++ & 3u;
}

// Stopping just below 1 keeps an input of 1 inside the last step: with 12 steps, 1.0 gives
// floor(11.9988) = 11, and 0.5 gives 6.
u32 pg_sfx_quantize(f32 x, u32 steps) {
    if (steps == 0) return 0;
    const f32 c = x > 0.0f ? (x < 0.9999f ? x : 0.9999f) : 0.0f;  // not-a-number counts as 0
    const u32 q = (u32)floorf(c * (f32)steps);
    return q < steps ? q : steps - 1;
}

static void pg_sfx_slot_release(PgSfxBank* b, PgSfxVoiceSlot* s) {
    if (s->valid) audio_source_release(b->audio, s->source);
    *s = PgSfxVoiceSlot{};
}

void pg_sfx_bank_clear(PgSfxBank* b) {
    if (!b || !b->audio) return;
    for (u32 i = 0; i < PG_SFX_BANK_SLOTS; ++i) {
        if (b->slots[i].valid) pg_sfx_slot_release(b, &b->slots[i]);
    }
}

// Replacement happens here, before anything new is rendered, so the returned slot may be invalid
// and the caller has to check valid before using its source.
PgSfxVoiceSlot* pg_sfx_bank_slot_for_key(PgSfxBank* b, u64 key) {
    if (!b) return nullptr;
    // A hit is the common case: look for the key alone first.
    for (u32 i = 0; i < PG_SFX_BANK_SLOTS; ++i) {
        if (b->slots[i].key == key && b->slots[i].valid) return &b->slots[i];
    }
    PgSfxVoiceSlot* empty = nullptr;
    PgSfxVoiceSlot* oldest = nullptr;
    for (u32 i = 0; i < PG_SFX_BANK_SLOTS; ++i) {
        PgSfxVoiceSlot* s = &b->slots[i];
        if (!s->valid) {
            if (!empty) empty = s;
            continue;
        }
        // A slot that was rendered but not yet played has last_use 0 and so goes first; among
        // equal stamps the lowest index is taken.
        if (!oldest || s->last_use < oldest->last_use) oldest = s;
    }
    if (empty) return empty;
    pg_sfx_slot_release(b, oldest);
    return oldest;
}

AudioHandle pg_sfx_bank_get_or_render(PgSfxBank* b, u64 key, PgSfxRecipeFn render, const void* user) {
    if (!b || !b->audio || !render) return 0;
    PgSfxVoiceSlot* slot = pg_sfx_bank_slot_for_key(b, key);
    if (slot->valid) return slot->source;

    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Rng rng;
    // Seeding from the key and the bank seed, not from b->rng, gives a replaced sound the same
    // random start when it is rendered again, whatever was played in between.
    rng_seed(&rng, (u32)pg_sfx_fmix64(key ^ b->seed));
    const PgSfxRenderCtx ctx = {b->sample_rate, &scratch.allocator, &rng};
    const PgSfxBuffer buf = render(&ctx, user);
    AudioHandle source = 0;
    if (buf.samples && buf.count > 0) {
        Allocator* a = &scratch.allocator;
        i16* pcm = (i16*)a->alloc(a->user, (u64)buf.count * 2u, 16, 0);
        if (pcm) {
            pg_sfx_to_s16(buf.samples, buf.count, pcm);
            WavPcmDesc desc;
            wav_desc_mono16(&desc, pcm, buf.count, buf.sample_rate ? buf.sample_rate : b->sample_rate);
            // The samples in pcm last only until tctx_temp_end, so the source has to be created
            // before that, with its lasting storage taken from b->alloc.
            source = audio_source_from_pcm(b->audio, &desc, b->alloc);
            ++b->rendered;
        }
    }
    tctx_temp_end(&scratch.temp);
    // The slot is filled only for a live source. After a failed render it stays zeroed, so the
    // next request for the key tries again.
    if (!pg_sfx_handle_live(source)) return 0;
    slot->key = key;
    slot->source = source;
    slot->valid = 1;
    return source;
}

AudioHandle pg_sfx_bank_play_voice(PgSfxBank* b, u32 kind, u64 key, AudioHandle source, f32 detune,
                                   const AudioPlayParams* params) {
    if (!b || !b->audio || !pg_sfx_handle_live(source)) return 0;
    AudioPlayParams p = params ? *params : AudioPlayParams{};
    const f32 s = rng_range_f32(&b->rng, -0.7f, 0.7f);
    // The sum is in semitones, with detune weighted at 0.35 per pitch step. For s = 0.7 and detune
    // = 0.5 it is 0.875, a factor of 2^(0.875 / 12), about 1.052.
    const f32 factor = exp2f((s + 0.35f * detune) / 12.0f);
    p.pitch = (p.pitch > 0.0f ? p.pitch : 1.0f) * factor;
    const f32 g = pg_sfx_bank_gain(b, kind);
    const f32 d = rng_range_f32(&b->rng, -1.5f, 1.5f);
    // d is in decibels, and 0.05 is the 1/20 of an amplitude ratio: +1.5 gives about 1.19, -1.5
    // about 0.84.
    const f32 spread = powf(10.0f, d * 0.05f);
    p.volume = (p.volume > 0.0f ? p.volume : 1.0f) * g * spread;
    const AudioHandle voice = audio_voice_play(b->audio, source, &p);
    for (u32 i = 0; i < PG_SFX_BANK_SLOTS; ++i) {
        PgSfxVoiceSlot* slot = &b->slots[i];
        if (slot->valid && slot->key == key) {
            // The stamp is set by playing, not by rendering, and the pre-increment makes the first
            // one 1, which leaves 0 to slots not yet played.
            slot->last_use = ++b->clock;
            break;
        }
    }
    return voice;
}

// ---------------------------------------------------------------------------
// Request entry points

static f32 pg_sfx_centre(u32 q, u32 steps) { return ((f32)q + 0.5f) / (f32)steps; }
// Distance of x from the centre of its step, measured in steps: -0.5 to 0.5 for x in 0..1. For x =
// 0.5 and 12 steps, q is 6 and the result -0.5, which lowers playback by 0.175 semitones.
static f32 pg_sfx_detune(f32 x, u32 q, u32 steps) { return x * (f32)steps - (f32)q - 0.5f; }
static u64 pg_sfx_field(i32 v) { return (u64)(i64)v; }

// Renders or finds the key's source and plays it: the shared tail of every entry point.
static AudioHandle pg_sfx_bank_request(PgSfxBank* b, u32 kind, u64 fields, u32 variant, PgSfxRecipeFn recipe,
                                       const void* recipe_params, f32 detune, const AudioPlayParams* params) {
    // On a cache hit recipe_params is not read, so whatever changes the rendered sound has to be
    // reflected in fields. The kind goes in too, since two kinds may pack equal fields.
    const u64 key = pg_sfx_key((u8)kind, fields, variant);
    const AudioHandle source = pg_sfx_bank_get_or_render(b, key, recipe, recipe_params);
    return pg_sfx_bank_play_voice(b, kind, key, source, detune, params);
}

static AudioPlayParams pg_sfx_params_copy(const AudioPlayParams* params) {
    return params ? *params : AudioPlayParams{};
}
static f32 pg_sfx_play_volume(const AudioPlayParams* p) { return p->volume > 0.0f ? p->volume : 1.0f; }

AudioHandle pg_sfx_bank_play_knock(PgSfxBank* b, const PgSfxKnockRequest* req, const AudioPlayParams* params) {
    if (!b || !b->audio || !req) return 0;
    const u32 n = pg_sfx_bank_next_round_robin(b, PG_SFX_KNOCK);
    const u32 p = pg_sfx_quantize(req->pitch, 12);
    const u32 i = pg_sfx_quantize(req->intensity > 0.0f ? req->intensity : 0.7f, 3);
    PgSfxKnockParams kp = {};
    kp.pitch = pg_sfx_centre(p, 12);
    kp.intensity = pg_sfx_centre(i, 3);
    return pg_sfx_bank_request(b, PG_SFX_KNOCK, ((u64)p << 8) ^ i, n, pg_sfx_recipe_knock, &kp,
                               pg_sfx_detune(req->pitch, p, 12), params);
}

// Tune in whole hertz: part of the key, and what the recipe renders.
static u32 pg_sfx_tune_step(f32 tune) {
    // The negated test also sends not-a-number to 0, and the cap below keeps huge or infinite
    // values within the range of u32.
    if (!(tune > 0.0f)) return 0;
    return tune < 1.0e6f ? (u32)lrintf(tune) : 1000000u;
}

AudioHandle pg_sfx_bank_play_impact(PgSfxBank* b, const PgSfxImpactRequest* req, const AudioPlayParams* params) {
    if (!b || !b->audio || !req) return 0;
    const u32 n = pg_sfx_bank_next_round_robin(b, PG_SFX_IMPACT);
    const u32 s = pg_sfx_quantize(req->size, 4);
    const u32 sb = pg_sfx_quantize(req->softness, 3);
    const u32 tune = pg_sfx_tune_step(req->tune);
    PgSfxImpactParams ip = {};
    ip.material = req->material;
    ip.tune = (f32)tune;
    ip.size = pg_sfx_centre(s, 4);
    ip.intensity = 1.0f;
    ip.softness = pg_sfx_centre(sb, 3);
    AudioPlayParams p = pg_sfx_params_copy(params);
    const f32 u = req->volume > 0.0f ? pg_sfx_clampf(req->volume, 0.05f, 1.0f) : 1.0f;
    p.volume = pg_sfx_play_volume(&p) * (0.6f * u + 0.4f);
    // Softness starts at bit 0, size at bit 8, material at bit 16 and tune at bit 32. Tune is at
    // most 1000000, which takes 20 bits, so the shift loses none of it.
    const u64 f = (pg_sfx_field(req->material) << 16) ^ ((u64)s << 8) ^ sb ^ ((u64)tune << 32);
    return pg_sfx_bank_request(b, PG_SFX_IMPACT, f, n, pg_sfx_recipe_impact, &ip, 0.0f, &p);
}

AudioHandle pg_sfx_bank_play_footstep(PgSfxBank* b, const PgSfxFootstepRequest* req,
                                      const AudioPlayParams* params) {
    if (!b || !b->audio || !req) return 0;
    const u32 n = pg_sfx_bank_next_round_robin(b, PG_SFX_FOOTSTEP);
    PgSfxFootstepParams fp = {};
    fp.surface = req->surface;
    fp.gait = req->gait;
    // The level is fixed because volume is not in the key: rendering it in would freeze the volume
    // of whichever request came first.
    fp.level = 1.0f;
    AudioPlayParams p = pg_sfx_params_copy(params);
    p.volume = pg_sfx_play_volume(&p) * (req->volume > 0.0f ? pg_sfx_clampf(req->volume, 0.1f, 2.0f) : 1.0f);
    const u64 f = (pg_sfx_field(req->surface) << 8) ^ pg_sfx_field(req->gait);
    return pg_sfx_bank_request(b, PG_SFX_FOOTSTEP, f, n, pg_sfx_recipe_footstep, &fp, 0.0f, &p);
}

AudioHandle pg_sfx_bank_play_jump(PgSfxBank* b, const PgSfxJumpRequest* req, const AudioPlayParams* params) {
    if (!b || !b->audio || !req) return 0;
    const u32 n = pg_sfx_bank_next_round_robin(b, PG_SFX_JUMP);
    // With three steps the default of 0.6 falls into step 1 and is rendered at that step's centre,
    // 0.5; no detune makes up for the difference.
    const u32 a = pg_sfx_quantize(req->strength > 0.0f ? req->strength : 0.6f, 3);
    PgSfxJumpParams jp = {};
    jp.strength = pg_sfx_centre(a, 3);
    return pg_sfx_bank_request(b, PG_SFX_JUMP, a, n, pg_sfx_recipe_jump, &jp, 0.0f, params);
}

AudioHandle pg_sfx_bank_play_land(PgSfxBank* b, const PgSfxLandRequest* req, const AudioPlayParams* params) {
    if (!b || !b->audio || !req) return 0;
    const u32 n = pg_sfx_bank_next_round_robin(b, PG_SFX_LAND);
    const u32 a = pg_sfx_quantize(req->weight > 0.0f ? req->weight : 0.5f, 3);
    PgSfxLandParams lp = {};
    lp.surface = req->surface;
    lp.weight = pg_sfx_centre(a, 3);
    return pg_sfx_bank_request(b, PG_SFX_LAND, (pg_sfx_field(req->surface) << 8) ^ a, n, pg_sfx_recipe_land, &lp,
                               0.0f, params);
}

AudioHandle pg_sfx_bank_play_chime(PgSfxBank* b, const PgSfxChimeRequest* req, const AudioPlayParams* params) {
    if (!b || !b->audio || !req) return 0;
    const u32 n = pg_sfx_bank_next_round_robin(b, PG_SFX_CHIME);
    const u32 d = pg_sfx_quantize(req->pitch, 8);
    PgSfxChimeParams cp = {};
    cp.pitch = pg_sfx_centre(d, 8);
    cp.notes = req->notes ? req->notes : 3;
    // The key takes cp.notes, with the default already filled in, so requests for 0 and 3 notes
    // share their sources.
    return pg_sfx_bank_request(b, PG_SFX_CHIME, ((u64)d << 8) ^ pg_sfx_field(cp.notes), n, pg_sfx_recipe_chime,
                               &cp, pg_sfx_detune(req->pitch, d, 8), params);
}

AudioHandle pg_sfx_bank_play_ui(PgSfxBank* b, const PgSfxUiRequest* req, const AudioPlayParams* params) {
    if (!b || !b->audio || !req) return 0;
    PgSfxUiParams up = {};
    up.kind = req->kind;
    up.level = 1.0f;
    AudioPlayParams p = pg_sfx_params_copy(params);
    p.volume = pg_sfx_play_volume(&p) * (req->volume > 0.0f ? req->volume : 1.0f);
    if (p.bus == 0) p.bus = AUDIO_BUS_UI;
    if (!(p.pitch > 0.0f)) p.pitch = 1.0f;
    // The variant is fixed at 0 and no round-robin counter moves, so each ui kind has a single key
    // and repeats reuse one rendering.
    return pg_sfx_bank_request(b, PG_SFX_UI, pg_sfx_field(req->kind), 0, pg_sfx_recipe_ui, &up, 0.0f, &p);
}

AudioHandle pg_sfx_bank_play_collision(PgSfxBank* b, const PgSfxCollisionRequest* req,
                                       const AudioPlayParams* params) {
    if (!b || !b->audio || !req) return 0;
    const u32 n = pg_sfx_bank_next_round_robin(b, PG_SFX_COLLISION);
    const u32 v = pg_sfx_quantize(pg_sfx_clampf(req->speed / 240.0f, 0.0f, 1.0f), 6);
    PgSfxCollisionParams cp = {};
    cp.material = req->material;
    // Six steps over 240 are 40 wide: a speed of 90 gives 2.25, so step 2, and is rendered at its
    // centre, 100.
    cp.speed = ((f32)v + 0.5f) * 40.0f;
    cp.scrape = req->scrape;
    const u64 f = (((pg_sfx_field(req->material) << 8) ^ v) << 8) ^ (u64)(req->scrape != 0);
    return pg_sfx_bank_request(b, PG_SFX_COLLISION, f, n, pg_sfx_recipe_collision, &cp, 0.0f, params);
}

// Gap in whole milliseconds: part of the key, and what the recipe renders.
static u32 pg_sfx_gap_step(f32 gap) {
    if (!(gap > 0.0f)) return 0;
    return gap < 1000.0f ? (u32)lrintf(gap * 1000.0f) : 1000000u;
}

AudioHandle pg_sfx_bank_play_switch(PgSfxBank* b, const PgSfxSwitchRequest* req, const AudioPlayParams* params) {
    if (!b || !b->audio || !req) return 0;
    const u32 n = pg_sfx_bank_next_round_robin(b, PG_SFX_SWITCH);
    const u32 e = pg_sfx_quantize(req->pitch, 8);
    const u32 gap = pg_sfx_gap_step(req->gap);
    PgSfxSwitchParams sp = {};
    sp.kind = req->kind;
    sp.pitch = pg_sfx_centre(e, 8);
    sp.level = 0.7f;
    sp.gap = (f32)gap * 0.001f;
    sp.ping = req->ping;
    AudioPlayParams p = pg_sfx_params_copy(params);
    const f32 u = req->volume > 0.0f ? pg_sfx_clampf(req->volume, 0.05f, 1.0f) : 0.7f;
    p.volume = pg_sfx_play_volume(&p) * (0.65f * u + 0.55f);
    const u64 f = ((((pg_sfx_field(req->kind) << 8) ^ e) << 8) ^ (u64)(req->ping != 0)) ^ ((u64)gap << 32);
    return pg_sfx_bank_request(b, PG_SFX_SWITCH, f, n, pg_sfx_recipe_switch, &sp, pg_sfx_detune(req->pitch, e, 8),
                               &p);
}

// ---------------------------------------------------------------------------
// Streamed ambience voice

u32 pg_sfx_ambience_pump_frames(u32 queued, u32 target, u32 free_bytes) {
    // Leaving here also keeps the unsigned subtraction below from wrapping.
    if (queued >= target) return 0;
    const u32 want = target - queued;
    // A mono 16-bit frame is two bytes. With 3000 queued, a target of 9000 and 8000 bytes free,
    // 6000 frames are wanted but 4000 fit.
    const u32 room = free_bytes / 2u;
    return room < want ? room : want;
}

void pg_sfx_ambience_pump(PgSfxAmbienceVoice* v, PgSfxBank* b) {
    if (!v || !b || !b->audio || !pg_sfx_handle_live(v->stream)) return;
    const u32 queued = audio_stream_queued_frames(b->audio, v->stream);
    const u32 n = pg_sfx_ambience_pump_frames(queued, v->target_frames, audio_stream_free_bytes(b->audio, v->stream));
    if (n == 0) return;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* a = &scratch.allocator;
    f32* samples = (f32*)a->alloc(a->user, (u64)n * sizeof(f32), 16, 0);
    i16* pcm = (i16*)a->alloc(a->user, (u64)n * 2u, 16, 0);
    if (samples && pcm) {
        pg_sfx_ambience_render(&v->ambience, samples, n);
        pg_sfx_to_s16(samples, n, pcm);
        audio_stream_write(b->audio, v->stream, pcm, n * 2u);
    }
    tctx_temp_end(&scratch.temp);
}

void pg_sfx_ambience_stop(PgSfxAmbienceVoice* v, PgSfxBank* b) {
    if (!v || !b || !b->audio) return;
    if (pg_sfx_handle_live(v->voice)) audio_voice_stop(b->audio, v->voice, PG_SFX_AMBIENCE_FADE_SECONDS);
    if (pg_sfx_handle_live(v->stream)) audio_source_release(b->audio, v->stream);
    memset(v, 0, sizeof(*v));
}

// The record has to be zeroed before its first start, because pg_sfx_ambience_stop reads its
// handles straight away.
void pg_sfx_ambience_start(PgSfxAmbienceVoice* v, PgSfxBank* b, u64 seed, f32 buffer_seconds) {
    if (!v || !b || !b->audio) return;
    pg_sfx_ambience_stop(v, b);  // a running record would otherwise lose its stream and protected voice
    pg_sfx_ambience_init(&v->ambience, b->sample_rate, seed ? seed : b->seed);
    const f32 seconds = buffer_seconds > 0.0f ? buffer_seconds : PG_SFX_AMBIENCE_BUFFER_DEFAULT;
    AudioStreamDesc sd = {};
    sd.sample_rate = v->ambience.sample_rate;
    sd.channels = 1;
    sd.sizing = AUDIO_STREAM_SIZE_LATENCY;
    sd.latency_seconds = seconds;
    sd.allocator = b->alloc;
    v->stream = audio_source_create_stream(b->audio, &sd);
    if (!pg_sfx_handle_live(v->stream)) {
        v->stream = 0;
        return;
    }
    // Three quarters of the buffer length is kept queued: at 48000 Hz and 0.25 s that is 9000
    // frames, or 187.5 ms. A longer gap between pumps can drain the stream.
    v->target_frames = (u32)((f64)v->ambience.sample_rate * (f64)seconds * 0.75);
    // Filling the stream before the voice starts gives it samples to play at once.
    pg_sfx_ambience_pump(v, b);
    AudioPlayParams p = {};
    p.protect = 1;
    v->voice = audio_voice_play(b->audio, v->stream, &p);
}
