// The Spectacle: a hovering metal stage in a stadium bowl of eleven arcs of stands with their crowd,
// banners and light panels, four floodlight masts and a scoreboard; a dark sky and a cool-white sun.
#include <math.h>

#include "qv/src/engine/rendering/render_math.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/stages.h"

#define STAGE_UNITS 655360.0f  // raw 16.16 sim units per world unit

#define PRIM(shape) "engine/primitives/" shape "/" shape ".qva"
#define MAT(name) "vovurov/materials/" name ".qvt"

// The stage and its platforms cast shadows; the surroundings, each a cube at angle a on a circle
// round the stage turned by -a so that it faces the centre, cast none.

static void spectacle_body(StageBuilder* b, f32 x0, f32 x1, f32 bottom) {
    const f32 w = x1 - x0, c = (x0 + x1) * 0.5f;
    stage_place_cube(b, MAT("stage_arena_deck"), vec3{c, -0.125f, 0.0f}, vec3{w, 0.25f, 3.0f}, 1);
    stage_place_cube(b, MAT("stage_arena_body"), vec3{c, 0.5f * bottom - 0.125f, 0.0f},
                     vec3{w, -bottom - 0.25f, 3.0f}, 1);
    stage_place_cube(b, MAT("stage_arena_cyan"), vec3{c, -0.06f, 1.515f}, vec3{w - 0.06f, 0.05f, 0.03f}, 1);
    stage_place_cube(b, MAT("stage_arena_cyan"), vec3{c, -0.06f, -1.515f}, vec3{w - 0.06f, 0.05f, 0.03f}, 1);
    stage_place_cube(b, MAT("stage_arena_magenta"), vec3{c, -0.35f, 1.515f}, vec3{w - 1.4f, 0.03f, 0.03f}, 1);
    stage_place_cube(b, MAT("stage_arena_cyan"), vec3{x0 + 0.04f, -1.15f, 1.515f}, vec3{0.05f, 1.4f, 0.03f}, 1);
    stage_place_cube(b, MAT("stage_arena_cyan"), vec3{x1 - 0.04f, -1.15f, 1.515f}, vec3{0.05f, 1.4f, 0.03f}, 1);
    const f32 e = (w - 1.6f) / 6.0f;
    for (i32 i = 0; i < 6; i++) {
        stage_place_cube(b, MAT("stage_arena_panel"), vec3{x0 + 0.8f + ((f32)i + 0.5f) * e, -1.45f, 1.51f},
                         vec3{e - 0.18f, 1.5f, 0.02f}, 1);
    }
    // Three narrowing tiers hang under the body, each with its row of vents on the front.
    const f32 widths[3] = {w - 1.8f, w - 5.6f, 5.2f}, heights[3] = {0.8f, 0.8f, 1.1f}, depths[3] = {2.7f, 2.4f, 2.1f};
    f32 f = bottom;
    for (i32 i = 0; i < 3; i++) {
        const f32 g = widths[i], h = heights[i], d = depths[i];
        stage_place_cube(b, MAT("stage_arena_body"), vec3{c, f - h * 0.5f, 0.0f}, vec3{g, h, d}, 1);
        const f32 n = g / (f32)(4 - i);
        for (i32 j = 0; j < 4 - i; j++) {
            const vec3 at = {c - g * 0.5f + n * ((f32)j + 0.5f), f - h * 0.5f, d * 0.5f + 0.01f};
            stage_place_cube(b, MAT("stage_arena_vent"), at, vec3{0.3f * n, 0.07f, 0.02f}, 1);
        }
        f -= h;
    }
    // Four thrusters; the outer two sit higher, under the first tier's ends.
    const f32 offsets[4] = {-6.6f, -3.4f, 3.4f, 6.6f};
    for (f32 u : offsets) {
        const f32 x = c + u * w * 0.05698006f;
        const f32 y = fabsf(u) >= 5.0f ? bottom - 0.8f : bottom - 1.6f;
        stage_place_cylinder(b, MAT("stage_arena_panel"), vec3{x, y - 0.35f, 0.0f}, vec3{0.9f, 0.7f, 0.9f}, 1);
        stage_place_cylinder(b, MAT("stage_arena_vent"), vec3{x, y - 0.74f, 0.0f}, vec3{0.7f, 0.08f, 0.7f}, 1);
    }
}

static void spectacle_platform(StageBuilder* b, f32 x0, f32 x1, f32 y) {
    const f32 w = x1 - x0, m = (x0 + x1) * 0.5f;
    stage_place_cube(b, MAT("stage_arena_deck"), vec3{m, y - 0.04f, 0.0f}, vec3{w, 0.08f, 1.8f}, 1);
    stage_place_cube(b, MAT("stage_arena_plat_face"), vec3{m, y - 0.14f, 0.0f}, vec3{w, 0.2f, 1.76f}, 1);
    stage_place_cube(b, MAT("stage_arena_cyan"), vec3{m, y - 0.03f, 0.91499996f}, vec3{w, 0.045f, 0.03f}, 1);
    stage_place_cube(b, MAT("stage_arena_cyan"), vec3{m, y - 0.03f, -0.91499996f}, vec3{w, 0.045f, 0.03f}, 1);
    stage_place_cube(b, MAT("stage_arena_magenta"), vec3{m, y - 0.225f, 0.895f}, vec3{w - 0.4f, 0.03f, 0.03f}, 1);
    stage_place_cylinder(b, MAT("stage_arena_vent"), vec3{m, y - 0.255f, 0.0f}, vec3{0.5f, 0.03f, 0.5f}, 1);
}

// Eleven rows of twelve segments each, an arc around the stage that opens toward the viewer; a
// fixed hash per segment decides whether it carries one or two crowd blocks and how tall they stand.
static void spectacle_stands(StageBuilder* b) {
    for (u32 i = 0; i <= 10; i++) {
        const f32 fi = (f32)i;
        const f32 half = fminf(acosf(15.5f / (7.0f * fi + 44.0f)), 1.42f);
        const f32 step = half / 6.0f;
        const f32 width = sinf(half / 12.0f) * (14.559999f * fi + 91.52f);
        const u32 base = i * 500282233u - 2119232319u;
        const f32 ring = 7.0f * fi + 47.7f, crowd_ring = 7.0f * fi + 45.6f;
        for (u32 j = 0; j < 12; j++) {
            const f32 a = ((f32)j + 0.5f) * step - half;
            const f32 sa = sinf(a), ca = cosf(a);
            // The middle of the lower rows, behind the stage, is kept quiet so that it does not
            // fight with the fighters for the eye.
            const b32 calm = i <= 8 && fabsf(a) < 0.62f;
            const char* stand = calm      ? MAT("stage_arena_stand_calm")
                                : (i & 1) ? MAT("stage_arena_stand")
                                          : MAT("stage_arena_riser");
            stage_place_yaw_cube(b, stand, stage_polar_point(a, ring, 2.3f * fi - 28.0f),
                                 vec3{width, 4.6f * fi + 4.0f, 7.4f}, -a);
            const u32 q = base + 1387841383u * j;
            if (q <= 0x2FFFFFFFu) continue;
            const u32 count = ((q >> 20) & 1u) + 1u;
            const f32 block = count == 1 ? 0.8f * width : 0.4f * width;
            for (u32 k = 0; k < count; k++) {
                const u32 v = (q >> (4u * k + 8u)) & 3u;
                const f32 y = 0.15f * (f32)v + 4.6f * fi - 25.55f;
                vec3 p = stage_polar_point(a, crowd_ring, y);
                if (count == 2) {
                    const f32 s = ((f32)k - 0.5f) * width;
                    p.x = crowd_ring * sa + 0.48f * s * ca;
                    p.z = 0.48f * s * sa - crowd_ring * ca;
                }
                const char* mat = calm                    ? MAT("stage_arena_crowd_calm")
                                  : (q >> (k + 12u)) & 1u ? MAT("stage_arena_crowd_a")
                                                          : MAT("stage_arena_crowd_b");
                stage_place_yaw_cube(b, mat, p, vec3{block, 0.3f * (f32)v + 0.9f, 2.2f}, -a);
            }
        }
    }
}

static void spectacle_banners(StageBuilder* b) {
    for (u32 j = 0; j < 12; j++) {
        const f32 J = (f32)j + 0.5f;
        const f32 a1 = 0.22163765f * J - 1.3298259f, a2 = 0.23666666f * J - 1.42f;
        stage_place_yaw_cube(b, MAT("stage_arena_ribbon"), stage_polar_point(a1, 64.95f, -14.5f),
                             vec3{14.653236f, 0.45f, 0.1f}, -a1);
        stage_place_yaw_cube(b, MAT("stage_arena_tower"), stage_polar_point(a2, 122.0f, 23.5f),
                             vec3{29.712675f, 7.0f, 2.0f}, -a2);
        stage_place_yaw_cube(b, MAT("stage_arena_cyan"), stage_polar_point(a2, 120.95f, 25.5f),
                             vec3{29.712675f, 0.3f, 0.1f}, -a2);
    }
}

// Each mast's head faces the centre and tips forward by 0.35 rad; its six lamps sit on its face.
static void spectacle_masts(StageBuilder* b) {
    const f32 angles[4] = {-0.95f, -0.42f, 0.42f, 0.95f};
    for (f32 p : angles) {
        const f32 sh = sinf(p * 0.5f), ch = cosf(p * 0.5f);
        stage_place_yaw_cube(b, MAT("stage_arena_tower"), stage_polar_point(p, 127.0f, 11.0f), vec3{2.2f, 82.0f, 2.2f},
                             -p);
        const EcsQuat q = {-0.17410813f * ch, -0.98472655f * sh, -0.17410813f * sh, 0.98472655f * ch};
        const vec3 head = stage_polar_point(p, 125.5f, 55.0f);
        stage_add_piece(b, PRIM("cube"), MAT("stage_arena_tower"), head, vec3{12.0f, 7.0f, 0.8f}, q, 0);
        for (i32 l = 0; l < 6; l++) {
            const f32 u = (f32)(l % 3 - 1), v = (f32)(l / 3) - 0.5f;
            const vec3 o = quat_rotate(quat{q.x, q.y, q.z, q.w}, vec3{3.6f * u, 3.0f * v, 0.45f});
            stage_add_piece(b, PRIM("cube"), MAT("stage_arena_flood"), vec3{head.x + o.x, head.y + o.y, head.z + o.z},
                            vec3{3.0f, 2.3f, 0.2f}, q, 0);
        }
    }
}

static void spectacle_scoreboard(StageBuilder* b) {
    struct Piece {
        const char* mat;
        vec3 p, s;
    };
    static const Piece pieces[] = {
        {MAT("stage_arena_tower"), {0.0f, 40.0f, -129.0f}, {55.0f, 23.0f, 1.6f}},
        {MAT("stage_arena_screen"), {0.0f, 40.0f, -128.0f}, {52.0f, 20.0f, 0.6f}},
        {MAT("stage_arena_cyan"), {0.0f, 50.5f, -127.9f}, {53.0f, 0.3f, 0.3f}},
        {MAT("stage_arena_cyan"), {0.0f, 29.5f, -127.9f}, {53.0f, 0.3f, 0.3f}},
        {MAT("stage_arena_panel"), {-12.0f, 42.0f, -127.65f}, {16.0f, 5.0f, 0.1f}},
        {MAT("stage_arena_panel"), {12.0f, 42.0f, -127.65f}, {16.0f, 5.0f, 0.1f}},
        {MAT("stage_arena_magenta"), {0.0f, 35.0f, -127.65f}, {10.0f, 0.4f, 0.1f}},
        {MAT("stage_arena_tower"), {-18.0f, 5.0f, -129.0f}, {2.5f, 70.0f, 2.5f}},
        {MAT("stage_arena_tower"), {18.0f, 5.0f, -129.0f}, {2.5f, 70.0f, 2.5f}},
    };
    for (const Piece& k : pieces) stage_place_cube(b, k.mat, k.p, k.s, 0);
}

// A dim night sky over floodlights: low colours, no clouds, a stronger environment light.
static void spectacle_look(StageLook* look) {
    StylizedSkyParams* s = &look->sky;
    const f32 sun[3] = {0.5f, 0.52f, 0.62f}, zenith[3] = {0.035f, 0.04f, 0.12f}, mid[3] = {0.07f, 0.075f, 0.2f};
    const f32 horizon[3] = {0.24f, 0.14f, 0.26f}, ground[3] = {0.05f, 0.05f, 0.1f}, glow[3] = {0.4f, 0.22f, 0.35f};
    const f32 lit[3] = {0.12f, 0.1f, 0.2f}, shade[3] = {0.04f, 0.04f, 0.09f}, haze[3] = {0.08f, 0.07f, 0.16f};
    for (u32 k = 0; k < 3; k++) {
        s->sun_color[k] = sun[k];
        s->zenith_color[k] = zenith[k];
        s->mid_color[k] = mid[k];
        s->horizon_color[k] = horizon[k];
        s->ground_color[k] = ground[k];
        s->glow_color[k] = glow[k];
        s->cloud_lit_color[k] = lit[k];
        s->cloud_shade_color[k] = shade[k];
        s->haze_color[k] = haze[k];
    }
    s->sun_color_w *= 0.3f;
    s->glow_lobes[0] *= 0.4f;
    s->glow_lobes[1] *= 0.3f;
    s->glow_lobes[2] *= 0.3f;
    s->glow_w = 0.6f;
    s->cumulus[0] = 0.0f;
    s->cirrus[0] = 0.0f;
    s->cirrus[3] = 0.0f;
    s->haze_w = 0.35f;
    s->env_intensity *= 2.2f;
    look->sun = StageSun{{0.9f, 0.93f, 1.0f, 1.0f}, 125000.0f};
}

void stage_build_spectacle(StageBuilder* b, i32 stage, StageLook* look) {
    const StageLayout* record = sim_stage(stage);
    const f32 bottom = (f32)record->block_bottom / STAGE_UNITS;
    for (i32 i = 0; i < record->segment_count; i++) {
        const GroundSegment& row = record->segments[i];
        const f32 x0 = (f32)row.left / STAGE_UNITS, x1 = (f32)row.right / STAGE_UNITS;
        if (row.pass_through != 0) spectacle_platform(b, x0, x1, (f32)row.y / STAGE_UNITS);
        else spectacle_body(b, x0, x1, bottom);
    }
    // The arena floor far below and its centre disc.
    stage_place_cube(b, MAT("stage_arena_field"), vec3{0.0f, -30.5f, -40.0f}, vec3{360.0f, 1.0f, 260.0f}, 0);
    stage_place_cylinder(b, MAT("stage_arena_riser"), vec3{0.0f, -29.98f, -6.0f}, vec3{40.0f, 0.04f, 40.0f}, 0);
    spectacle_stands(b);
    spectacle_banners(b);
    spectacle_masts(b);
    spectacle_scoreboard(b);
    spectacle_look(look);
}
