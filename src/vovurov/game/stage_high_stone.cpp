// The High Stone: one wide slab of obsidian and basalt with rune lines on its front, a keel with
// hanging spikes under it, a row of far spires behind it and crystal shards floating around the
// fight; its dusk sky and warm sun.
#include <math.h>

#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/lib/rng.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/stages.h"

#define HS_UNITS 655360.0f  // raw 16.16 sim units per world unit
#define HS_SPIRE_SEED 5969893
#define HS_SPIRE_COUNT 24
#define HS_SHARD_SEED 744730
#define HS_SHARD_COUNT 44
#define HS_SHARD_ATTEMPTS 400

#define HS_CUBE "engine/primitives/cube/cube.qva"
#define HS_CONE "engine/primitives/cone/cone.qva"
#define HS_WEDGE "engine/primitives/wedge/wedge.qva"
#define HS_MAT(name) "vovurov/materials/" name ".qvt"

// 45 degrees about z and (near enough) about y, in the ground's own numbers: the shared turns'
// sines round 45 degrees to other values, which would move the diamonds' and spires' corners.
static const EcsQuat kDiamond = {0.0f, 0.0f, 0.38268343f, 0.9238795f};
static const EcsQuat kSpireTurn = {0.0f, 0.38249952f, 0.0f, 0.9239557f};

// A cone point-down, turned 45 degrees about its own axis and tilted by t in the x-y plane about
// its base at (x, y): the base stays put whatever the tilt.
static void hs_hanging_spike(StageBuilder* b, const char* mat, f32 x, f32 y, f32 z, f32 width, f32 h, f32 t) {
    const f32 ch = cosf(t * 0.5f), sh = sinf(t * 0.5f);
    const EcsQuat q = {-0.38249952f * ch, -0.38249952f * sh, 0.9239557f * ch, -0.9239557f * sh};
    stage_add_piece(b, HS_CONE, mat, vec3{x + sinf(t) * h * 0.5f, y - cosf(t) * h * 0.5f, z}, vec3{width, h, width},
                    q, 1);
}

static void hs_slab(StageBuilder* b, f32 x0, f32 x1, f32 bottom) {
    const f32 w = x1 - x0, c = (x0 + x1) * 0.5f, e = w * 0.5f, f = e - 2.5f;
    const f32 k = -0.22f - bottom;
    stage_place_cube(b, HS_MAT("stage_spire_obsidian"), vec3{c, -0.11f, 0.0f}, vec3{w, 0.22f, 3.0f}, 1);
    stage_place_cube(b, HS_MAT("stage_spire_basalt"), vec3{c, -0.22f - k * 0.5f, 0.0f}, vec3{w, k, 3.0f}, 1);

    // The bright rune band along the front, its two drops at the ends and its returns along the sides.
    stage_place_cube(b, HS_MAT("stage_spire_rune"), vec3{c, -0.31f, 1.51f}, vec3{w - 0.36f, 0.045f, 0.02f}, 0);
    for (i32 s = -1; s <= 1; s += 2) {
        stage_place_cube(b, HS_MAT("stage_spire_rune"), vec3{c + (f32)s * (e - 0.18f), -0.64f, 1.51f},
                         vec3{0.045f, 0.7f, 0.02f}, 0);
        stage_place_cube(b, HS_MAT("stage_spire_rune"), vec3{c + (f32)s * (e + 0.01f), -0.31f, 0.0f},
                         vec3{0.02f, 0.045f, 2.64f}, 0);
    }
    // A row of dim diamonds, every third one larger, threaded on a thin line.
    for (i32 i = 0; i < 13; i++) {
        const f32 m = i % 3 == 1 ? 0.2f : 0.11f;
        stage_add_piece(b, HS_CUBE, HS_MAT("stage_spire_rune_dim"),
                        vec3{x0 + 1.0f + ((f32)i + 0.5f) / 13.0f * (w - 2.0f), -1.35f, 1.51f}, vec3{m, m, 0.02f},
                        kDiamond, 0);
    }
    stage_place_cube(b, HS_MAT("stage_spire_rune_dim"), vec3{c, -1.35f, 1.51f}, vec3{w - 2.6f, 0.012f, 0.02f}, 0);
    stage_place_cube(b, HS_MAT("stage_spire_rune_dim"), vec3{c, bottom + 0.35f, 1.51f},
                     vec3{w - 1.0f, 0.03f, 0.02f}, 0);
    stage_place_cube(b, HS_MAT("stage_spire_trim"), vec3{c, bottom - 0.06f, 0.0f}, vec3{w - 0.08f, 0.12f, 3.04f}, 1);

    // The keel: two wedges tapering toward a central block.
    const f32 keel_y = bottom - 2.62f;
    stage_add_piece(b, HS_WEDGE, HS_MAT("stage_spire_keel"), vec3{c - 2.4f - (w * 0.25f - 1.25f), keel_y, 0.0f},
                    vec3{f, 2.7f, 5.0f}, kStageFlankLeft, 1);
    stage_add_piece(b, HS_WEDGE, HS_MAT("stage_spire_keel"), vec3{c + w * 0.25f + 1.1500001f, keel_y, 0.0f},
                    vec3{f, 2.7f, 5.0f}, kStageFlankRight, 1);
    stage_place_cube(b, HS_MAT("stage_spire_keel"), vec3{c, keel_y, 0.0f}, vec3{4.8f, 5.0f, 2.9f}, 1);

    struct Spike {
        const char* mat;
        f32 dx, dy, z, width, height, tilt;  // dx from the slab's centre, dy from its bottom
    };
    static const Spike spikes[] = {
        {HS_MAT("stage_spire_keel"), 0.0f, -4.82f, 0.0f, 2.6f, 6.5f, 0.0f},
        {HS_MAT("stage_spire_keel"), -1.5f, -4.52f, 0.4f, 1.6f, 4.2f, 0.12f},
        {HS_MAT("stage_spire_keel"), 1.6f, -4.52f, -0.3f, 1.7f, 4.6f, -0.1f},
        {HS_MAT("stage_spire_crystal"), -0.7f, -4.92f, 1.0f, 0.7f, 3.0f, 0.18f},
        {HS_MAT("stage_spire_crystal"), 0.9f, -4.92f, 0.9f, 0.6f, 2.4f, -0.22f},
        {HS_MAT("stage_spire_keel"), -0.2f, -4.92f, -0.9f, 1.2f, 3.6f, 0.05f},
    };
    for (const Spike& p : spikes) {
        hs_hanging_spike(b, p.mat, c + p.dx, bottom + p.dy, p.z, p.width, p.height, p.tilt);
    }
    // Smaller spikes along the wedges' undersides, leaning outward, shorter toward the ends.
    for (i32 s = -1; s <= 1; s += 2) {
        for (i32 j = 0; j < 4; j++) {
            const f32 h = (f32)j, fs = (f32)s;
            hs_hanging_spike(b, j == 2 ? HS_MAT("stage_spire_crystal") : HS_MAT("stage_spire_keel"),
                             c + fs * (e - 0.1f - (0.22f * h + 0.18f) * f),
                             bottom - 0.12f - (1.1f * h + 0.90000004f) + 0.4f, j % 2 ? 0.85f : -0.4f,
                             0.11f * h + 0.64f, 0.35f * (f32)((7 * j) % 3) + 0.528f * h + 1.432f,
                             fs * (0.28399998f - 0.044f * h));
        }
    }
}

// A row of tall spires far behind the stage, 36 units apart, their bases far below it.
static void hs_far_spires(StageBuilder* b) {
    u32 rng;
    rng_mulberry32_seed(&rng, HS_SPIRE_SEED);
    for (i32 i = 0; i < HS_SPIRE_COUNT; i++) {
        const f32 ra = rng_mulberry32_f32(&rng), rb = rng_mulberry32_f32(&rng);
        const f32 rc = rng_mulberry32_f32(&rng), rd = rng_mulberry32_f32(&rng);
        const f32 girth = 14.0f * rd + 16.0f;
        stage_add_piece(b, HS_CONE, HS_MAT("stage_spire_far"),
                        vec3{(ra - 0.5f) * 22.0f + 36.0f * (f32)i - 420.0f, 27.5f * rc - 220.0f, -170.0f - 90.0f * rb},
                        vec3{girth, 55.0f * rc + 200.0f, girth}, kSpireTurn, 0);
    }
}

// Crystal shards floating around the fight, each a long-topped double pyramid: the window the
// fight is seen against stays clear.
static void hs_shards(StageBuilder* b) {
    u32 rng;
    rng_mulberry32_seed(&rng, HS_SHARD_SEED);
    i32 placed = 0;
    for (i32 attempt = 0; attempt < HS_SHARD_ATTEMPTS && placed < HS_SHARD_COUNT; attempt++) {
        const f32 x = (rng_mulberry32_f32(&rng) - 0.5f) * 400.0f;
        const f32 y = 150.0f * rng_mulberry32_f32(&rng);
        const f32 u = rng_mulberry32_f32(&rng);
        if (fabsf(x) < 70.0f && y > 56.0f && y < 114.0f) continue;
        const f32 d = rng_mulberry32_f32(&rng);
        const f32 spin = rng_mulberry32_f32(&rng) * 1.5707964f;
        const f32 tilt = (rng_mulberry32_f32(&rng) - 0.5f) * 0.7f;
        // A spin of 2 spin about the vertical, then a tilt of 2 tilt about z.
        const f32 sy = sinf(spin), cy = cosf(spin), st = sinf(tilt), ct = cosf(tilt);
        const EcsQuat q = {-sy * st, sy * ct, cy * st, cy * ct};
        // q, then the shared cone-down half turn about its own z: the lower cone points down.
        const f32 dz = kStageConeDown.w;
        const EcsQuat down = {q.x * dz + q.y, q.y * dz - q.x, q.w + q.z * dz, q.w * dz - q.z};
        const vec3 p = {x, y - 80.0f, -50.0f - 70.0f * u};
        const f32 g = 2.2f * d + 1.1f, upper = 5.6f * d + 2.8f, lower = 2.4f * d + 1.2f;
        const vec3 up_off = quat_rotate(quat{q.x, q.y, q.z, q.w}, vec3{0.0f, upper * 0.5f, 0.0f});
        const vec3 down_off = quat_rotate(quat{q.x, q.y, q.z, q.w}, vec3{0.0f, -lower * 0.5f, 0.0f});
        stage_add_piece(b, HS_CONE, HS_MAT("stage_spire_shard"), vec3{p.x + up_off.x, p.y + up_off.y, p.z + up_off.z},
                        vec3{g, upper, g}, q, 0);
        stage_add_piece(b, HS_CONE, HS_MAT("stage_spire_shard"),
                        vec3{p.x + down_off.x, p.y + down_off.y, p.z + down_off.z}, vec3{g, lower, g}, down, 0);
        placed++;
    }
}

// Dusk: a violet zenith over a warm, low horizon, no cumulus and a thin cirrus; a warm sun.
static void hs_look(StageLook* look) {
    StylizedSkyParams* s = &look->sky;
    const f32 sun_color[3] = {2.4f, 1.55f, 0.95f};
    const f32 zenith[3] = {0.13f, 0.1f, 0.25f};
    const f32 mid[3] = {0.3f, 0.21f, 0.35f};
    const f32 horizon[3] = {0.54f, 0.37f, 0.3f};
    const f32 ground[3] = {0.22f, 0.16f, 0.25f};
    const f32 cloud_lit[3] = {0.95f, 0.66f, 0.52f};
    const f32 cloud_shade[3] = {0.34f, 0.24f, 0.38f};
    const f32 haze[3] = {0.42f, 0.3f, 0.36f};
    for (u32 i = 0; i < 3; i++) {
        s->sun_color[i] = sun_color[i];
        s->zenith_color[i] = zenith[i];
        s->mid_color[i] = mid[i];
        s->horizon_color[i] = horizon[i];
        s->ground_color[i] = ground[i];
        s->cloud_lit_color[i] = cloud_lit[i];
        s->cloud_shade_color[i] = cloud_shade[i];
        s->haze_color[i] = haze[i];
    }
    s->glow_color[1] = 0.62f;
    s->glow_color[2] = 0.34f;
    s->cumulus[0] = 0.0f;
    s->cirrus[0] = 0.22f;
    s->cirrus[3] = 0.0f;
    s->haze_w = 0.35f;
    look->sun = StageSun{{1.0f, 0.74f, 0.56f, 1.0f}, 100000.0f};
}

void stage_build_high_stone(StageBuilder* b, i32 stage, StageLook* look) {
    hs_look(look);
    const StageLayout* record = sim_stage(stage);
    const f32 bottom = (f32)record->block_bottom / HS_UNITS;
    i32 count = 0;
    const GroundSegment* rows = sim_stage_segments(stage, &count);
    // Only the main floor is a slab; this ground has no platforms.
    for (i32 i = 0; i < count; i++) {
        if (rows[i].pass_through == 0) hs_slab(b, (f32)rows[i].left / HS_UNITS, (f32)rows[i].right / HS_UNITS, bottom);
    }
    hs_far_spires(b);
    hs_shards(b);
}
