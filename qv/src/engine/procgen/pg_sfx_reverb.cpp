/*
 * Turns the mono sum of each stereo frame into two differing tails and blends them back with the
 * input. Setup cuts one flat sample array into consecutive ring buffers and records their offsets;
 * the per-sample step then walks them without bounds checks, so setup has to come first. Ring
 * contents, positions and the comb low-pass values carry over between samples, so a long sound can
 * be processed in blocks of varying size.
 */
#include "qv/src/engine/procgen/pg_sfx_reverb.h"

#include <math.h>
#include <string.h>

#define PG_SFX_REVERB_INPUT_GAIN 0.015f
#define PG_SFX_REVERB_ALLPASS_FEEDBACK 0.5f

static const u32 pg_sfx_comb_lengths[PG_SFX_REVERB_COMBS] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
static const u32 pg_sfx_allpass_lengths[PG_SFX_REVERB_ALLPASSES] = {556, 441, 341, 225};

static f32 pg_sfx_reverb_unit(f32 x) {
    // The negated test also sends NaN to 0; with x <= 0 it would fall through to 1.
    if (!(x > 0.0f)) return 0.0f;
    return x < 1.0f ? x : 1.0f;
}

void pg_sfx_reverb_init(PgSfxReverb* rv, u32 rate, f32 room_size, f32 damping, f32 width, f32 wet) {
    if (!rv) return;
    memset(rv, 0, sizeof(*rv));
    rv->sample_rate = rate ? rate : 48000u;
    const f32 room = pg_sfx_reverb_unit(room_size);
    const f32 damp = pg_sfx_reverb_unit(damping) * 0.4f;
    // Feedback spans 0.7 to 0.98 and stays below 1, so the combs die away; a room size of 0.7
    // gives 0.896.
    const f32 feedback = room * 0.28f + 0.7f;
    u32 offset = 0;
    for (u32 ch = 0; ch < 2; ++ch) {
        const u32 spread = ch * PG_SFX_REVERB_STEREO_SPREAD;
        for (u32 i = 0; i < PG_SFX_REVERB_COMBS; ++i) {
            PgSfxReverbComb* c = &rv->combs[ch][i];
            c->offset = offset;
            c->length = pg_sfx_comb_lengths[i] + spread;
            c->feedback = feedback;
            c->damp = damp;
            c->damp_inv = 1.0f - damp;
            offset += c->length;
        }
        for (u32 i = 0; i < PG_SFX_REVERB_ALLPASSES; ++i) {
            PgSfxReverbAllpass* a = &rv->allpasses[ch][i];
            a->offset = offset;
            a->length = pg_sfx_allpass_lengths[i] + spread;
            offset += a->length;
        }
    }
    // The tables sum to 12587 per channel and the right one adds 12 * 23 = 276, giving 25450.
    // Changing a length or the spread means changing the constant too.
    QV_ASSERT(offset == PG_SFX_REVERB_LINE_SAMPLES);
    const f32 w = pg_sfx_reverb_unit(width);
    const f32 g = pg_sfx_reverb_unit(wet);
    // wet1 + wet2 equals g. Width 1 keeps the tails apart (g and 0), width 0 gives both sides the
    // same mix (g / 2 each).
    rv->wet1 = (w * 0.5f + 0.5f) * g;
    rv->wet2 = (1.0f - w) * 0.5f * g;
    rv->dry = 1.0f - g;
}

static inline f32 pg_sfx_reverb_run(PgSfxReverb* rv, u32 channel, f32 x) {
    f32* lines = rv->lines;
    f32 sum = 0.0f;
    for (u32 i = 0; i < PG_SFX_REVERB_COMBS; ++i) {
        PgSfxReverbComb* c = &rv->combs[channel][i];
        f32* line = lines + c->offset;
        // Read before the write below, so the slot still holds the value from one full line length
        // ago.
        const f32 y = line[c->position];
        c->store = y * c->damp_inv + c->store * c->damp;
        line[c->position] = x + c->store * c->feedback;
        if (++c->position == c->length) c->position = 0;
        sum += y;
    }
    f32 out = sum;
    for (u32 i = 0; i < PG_SFX_REVERB_ALLPASSES; ++i) {
        PgSfxReverbAllpass* a = &rv->allpasses[channel][i];
        f32* line = lines + a->offset;
        const f32 b = line[a->position];
        line[a->position] = out + b * PG_SFX_REVERB_ALLPASS_FEEDBACK;
        out = b - out;
        if (++a->position == a->length) a->position = 0;
    }
    return out;
}

f32 pg_sfx_reverb_channel(PgSfxReverb* rv, u32 channel, f32 x) {
    if (!rv || channel > 1) return 0.0f;
    return pg_sfx_reverb_run(rv, channel, x);
}

void pg_sfx_reverb_process(PgSfxReverb* rv, vec2* frames, u32 frame_count) {
    if (!rv || !frames) return;
    const f32 wet1 = rv->wet1, wet2 = rv->wet2, dry = rv->dry;
    for (u32 i = 0; i < frame_count; ++i) {
        // Both inputs are saved first because the frame is overwritten in place and the dry part
        // still needs them.
        const f32 in_l = frames[i].x, in_r = frames[i].y;
        const f32 x = (in_l + in_r) * PG_SFX_REVERB_INPUT_GAIN;
        const f32 l = pg_sfx_reverb_run(rv, 0, x);
        const f32 r = pg_sfx_reverb_run(rv, 1, x);
        frames[i].x = l * wet1 + r * wet2 + in_l * dry;
        frames[i].y = r * wet1 + l * wet2 + in_r * dry;
    }
}

f32 pg_sfx_decay_time(f32 g) {
    // Also keeps logf(g) strictly negative, so the quotient is positive and never divides by zero.
    if (!(g > 0.0f && g < 1.0f)) return 1.0f;
    return -1.5663946e-4f / logf(g);
}
