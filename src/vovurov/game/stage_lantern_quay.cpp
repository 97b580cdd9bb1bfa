// Lantern Quay: a wooden quay on a stone pier with pilings down to the water, one cream platform
// above it, and a harbour around it (water, moored ships hung with lanterns, a shore with three
// rows of houses, a lighthouse and hills); its orange sun and evening sky.
//
// Everything that varies comes from a fixed integer hash (quay_hash), so the harbour always looks
// the same. Quay pieces cast shadows unless said otherwise; the harbour never does.
#include <math.h>

#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/stages.h"

#define QUAY_UNITS 655360.0f  // raw 16.16 sim units per world unit

#define PRIM(shape) "engine/primitives/" shape "/" shape ".qva"
#define MAT(name) "vovurov/materials/stage_harbor_" name ".qvt"

// 90 degrees about x: a torus facing the viewer, and the right half of a gable roof.
static const EcsQuat kQuarterX = {0.70710677f, 0.0f, 0.0f, 0.70710677f};
// A cylinder hanging down: the shared cone-down half turn about z, taken the other way (its
// conjugate).
static const EcsQuat kHanging = {0.0f, 0.0f, -kStageConeDown.z, kStageConeDown.w};
// The left half of a gable roof, the mirror of the right.
static const EcsQuat kGableLeft = {-3.090862e-8f, 0.70710677f, -0.70710677f, -3.090862e-8f};

// An integer hash of n in [0, 1], in steps of 1/65535.
static f32 quay_hash(u32 n) {
    u32 x = n;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return (f32)(x & 0xFFFFu) / 65535.0f;
}

// The front and the back pile of each pair.
static const f32 kPileZ[2] = {0.95f, -0.95f};

// A rope of n cylinders from p0 to p1, sagging by sag in the middle, k thick.
static void quay_rope(StageBuilder* b, vec3 p0, vec3 p1, f32 sag, i32 n, f32 k, b32 shadow) {
    auto at = [&](f32 t) {
        return vec3{p0.x + t * (p1.x - p0.x), p0.y + t * (p1.y - p0.y) - 4.0f * sag * t * (1.0f - t),
                    p0.z + t * (p1.z - p0.z)};
    };
    for (i32 i = 0; i < n; i++) {
        const vec3 a = at((f32)i / (f32)n), c = at((f32)(i + 1) / (f32)n);
        const f32 dx = c.x - a.x, dy = c.y - a.y;
        const vec3 mid = {(a.x + c.x) * 0.5f, (a.y + c.y) * 0.5f, (a.z + c.z) * 0.5f};
        stage_add_piece(b, PRIM("cylinder"), MAT("rope"), mid, vec3{k, sqrtf(dx * dx + dy * dy), k},
                        stage_turn_z(atan2f(-dx, dy)), shadow);
    }
}

// A gable roof: two wedges c wide in all, d high and v deep, standing on y.
static void quay_gable(StageBuilder* b, const char* mat, f32 x, f32 y, f32 z, f32 c, f32 d, f32 v) {
    const vec3 s = {c * 0.5f, v, d};
    stage_add_piece(b, PRIM("wedge"), mat, vec3{x + c * 0.25f, y + d * 0.5f, z}, s, kQuarterX, 0);
    stage_add_piece(b, PRIM("wedge"), mat, vec3{x - c * 0.25f, y + d * 0.5f, z}, s, kGableLeft, 0);
}

// Three courses of stones under the deck, laid left to right.
static void quay_stones(StageBuilder* b, f32 a, f32 bx, f32 c) {
    const f32 j = (-0.52f - c) / 3.0f;
    for (u32 k = 0; k < 3; k++) {
        f32 s = a;
        for (u32 l = 0;; l++) {
            const f32 length = l == 0 ? (k % 2 == 0 ? 1.9f : 1.0f) : 1.75f + 0.5f * quay_hash(l + 31u * k);
            f32 e = fminf(s + length, bx);
            if (bx - e < 0.6f) e = bx;
            const f32 s0 = s > a ? s + 0.025f : s, e0 = e < bx ? e - 0.025f : e;
            const f32 r = quay_hash(13u * l + 97u * k + 5u);
            const char* mat = r < 0.33f ? MAT("stone_a") : r < 0.66f ? MAT("stone_b") : MAT("stone_c");
            stage_place_cube(b, mat, vec3{(s0 + e0) * 0.5f, -0.52f - ((f32)k + 0.5f) * j, 0.0f},
                             vec3{e0 - s0, j - 0.05f, 2.84f}, 1);
            if (e >= bx - 0.01f) break;
            s = e;
        }
    }
}

// The quay from a to b, its stone pier down to c, the pilings, the fittings on its front, the
// landing stage and a rowing boat at the water.
static void quay_build(StageBuilder* b, f32 a, f32 bx, f32 c) {
    const f32 w = bx - a, mid = (a + bx) * 0.5f;
    const i32 n = (i32)roundf(2.857143f * w);
    const f32 g = w / (f32)n;
    for (i32 i = 0; i < n; i++) {
        const char* mat = (i == 0 || i == n - 1) ? MAT("plank_edge") : (i % 2) ? MAT("plank_a") : MAT("plank_b");
        stage_place_cube(b, mat, vec3{a + ((f32)i + 0.5f) * g, -0.06f, 0.0f}, vec3{g, 0.12f, 3.0f}, 1);
    }
    stage_place_cube(b, MAT("beam"), vec3{mid, -0.32f, 0.0f}, vec3{w, 0.39999998f, 3.0f}, 1);
    stage_place_cube(b, MAT("iron"), vec3{a + 0.17f, -0.32f, 1.512f}, vec3{0.34f, 0.36f, 0.024f}, 1);
    stage_place_cube(b, MAT("iron"), vec3{bx - 0.17f, -0.32f, 1.512f}, vec3{0.34f, 0.36f, 0.024f}, 1);
    stage_place_cube(b, MAT("mortar"), vec3{mid, 0.5f * c - 0.26f, 0.0f}, vec3{w, -0.52f - c, 2.78f}, 1);
    quay_stones(b, a, bx, c);
    stage_place_cube(b, MAT("beam"), vec3{mid, c - 0.16f, 0.0f}, vec3{w - 0.3f, 0.32f, 2.8f}, 1);

    // Pilings in pairs, front and back, with an X brace between neighbours.
    const f32 p = c + 13.68f, m = w - 1.0f, step = 0.2f * m;
    for (u32 l = 0; l < 6; l++) {
        const f32 x = a + 0.5f + 0.2f * (f32)l * m;
        for (f32 z : kPileZ) {
            stage_place_cylinder(b, MAT("piling"), vec3{x, p * 0.5f - 14.0f, z}, vec3{0.52f, p, 0.52f}, 1);
            stage_place_cylinder(b, MAT("algae"), vec3{x, -12.75f, z}, vec3{0.55f, 1.3f, 0.55f}, 1);
        }
        if (l == 5) continue;
        const vec3 at = {a + 0.5f + ((f32)l + 0.5f) * step, -7.2f, 1.24f};
        const vec3 s = {0.16f, sqrtf(step * step + 51.840004f), 0.16f};
        stage_add_piece(b, PRIM("cube"), MAT("beam"), at, s, stage_turn_z(atan2f(-step, -7.2f)), 1);
        stage_add_piece(b, PRIM("cube"), MAT("beam"), at, s, stage_turn_z(atan2f(-step, 7.2f)), 1);
    }
    stage_place_cube(b, MAT("beam"), vec3{mid, -3.55f, 1.24f}, vec3{w - 0.6f, 0.4000001f, 0.18f}, 1);
    stage_place_cube(b, MAT("beam"), vec3{mid, -10.85f, 1.24f}, vec3{w - 0.6f, 0.40000057f, 0.18f}, 1);

    // Brass cleats and the ropes slung between them (none across the middle).
    const f32 cleat[6] = {0.9f, 0.27f * w, 0.44f * w, 0.44f * w, 0.27f * w, 0.9f};
    for (u32 l = 0; l < 6; l++) {
        const f32 x = l < 3 ? a + cleat[l] : bx - cleat[l];
        stage_place_cube(b, MAT("brass"), vec3{x, -0.62f, 1.4699999f}, vec3{0.12f, 0.16f, 0.1f}, 1);
    }
    struct Span {
        f32 x0, x1, sag;
    };
    const Span spans[4] = {{a + 0.9f, a + 0.27f * w, 0.32f},
                           {a + 0.27f * w, a + 0.44f * w, 0.22f},
                           {bx - 0.44f * w, bx - 0.27f * w, 0.22f},
                           {bx - 0.27f * w, bx - 0.9f, 0.32f}};
    for (const Span& r : spans) {
        quay_rope(b, vec3{r.x0, -0.64f, 1.4699999f}, vec3{r.x1, -0.64f, 1.4699999f}, r.sag, 6, 0.06f, 1);
    }

    // Tyres hung on ropes, a life ring with four red bands, a mooring ring.
    const f32 tyres[2] = {a + 0.27f * w, bx - 0.27f * w};
    for (f32 x : tyres) {
        stage_add_piece(b, PRIM("cylinder"), MAT("rope"), vec3{x, -0.88f, 1.4699999f},
                        vec3{0.05f, 0.48000002f, 0.05f}, kHanging, 1);
        stage_add_piece(b, PRIM("torus"), MAT("tyre"), vec3{x, -1.55f, 1.55f}, vec3{0.86f, 0.86f, 0.86f}, kQuarterX, 1);
    }
    const f32 life = a + 0.36f * w;
    stage_add_piece(b, PRIM("torus"), MAT("ring_white"), vec3{life, -1.75f, 1.52f}, vec3{0.72f, 0.57600003f, 0.72f},
                    kQuarterX, 1);
    for (u32 k = 0; k < 4; k++) {
        const f32 t = 1.5707964f * (f32)k + 0.785f;
        stage_add_piece(b, PRIM("cube"), MAT("ring_red"), vec3{life + 0.29f * cosf(t), -1.75f + 0.29f * sinf(t), 1.53f},
                        vec3{0.12f, 0.16f, 0.2f}, stage_turn_z(t), 1);
    }
    const f32 moor = bx - 0.36f * w;
    stage_add_piece(b, PRIM("torus"), MAT("iron"), vec3{moor, -1.5f, 1.4599999f}, vec3{0.42f, 0.252f, 0.42f}, kQuarterX,
                    1);
    stage_place_cube(b, MAT("iron"), vec3{moor, -1.25f, 1.4499999f}, vec3{0.2f, 0.14f, 0.08f}, 1);

    // The landing stage at the water with two bollards, and the rowing boat tied to one.
    stage_place_cube(b, MAT("plank_b"), vec3{a + 1.0f, -12.799999f, 3.2f}, vec3{8.0f, 0.3000002f, 3.0f}, 0);
    stage_place_cube(b, MAT("beam"), vec3{a + 1.0f, -13.1f, 3.2f}, vec3{8.0f, 0.3000002f, 2.8f}, 0);
    const f32 bollards[2] = {a - 2.2f, a + 4.2f};
    for (f32 x : bollards) {
        stage_place_cylinder(b, MAT("iron"), vec3{x, -12.4f, 4.2f}, vec3{0.4f, 0.5f, 0.4f}, 0);
        stage_place_hemisphere(b, MAT("iron"), vec3{x, -12.15f, 4.2f}, vec3{0.5f, 0.3f, 0.5f}, 0);
    }
    stage_place_cube(b, MAT("paint"), vec3{a + 0.79999995f, -12.775f, 6.6f}, vec3{3.6f, 0.6500006f, 1.3f}, 0);
    stage_place_cube(b, MAT("plank_edge"), vec3{a + 0.8f, -12.4f, 6.6f}, vec3{3.6f, 0.1f, 1.36f}, 0);
    quay_rope(b, vec3{a - 2.2f, -12.25f, 4.6f}, vec3{a - 1.0f, -12.5f, 6.0f}, 0.15f, 3, 0.05f, 0);
}

// The cream platform from x0 to x1 with its top at y.
static void quay_platform(StageBuilder* b, f32 x0, f32 x1, f32 y) {
    const f32 w = x1 - x0, m = (x0 + x1) * 0.5f;
    for (u32 i = 0; i < 4; i++) {
        stage_place_cube(b, (i % 2) ? MAT("cream") : MAT("cream_b"),
                         vec3{m, y - 0.05f, 0.45f * ((f32)i + 0.5f) - 0.9f}, vec3{w, 0.1f, 0.45f}, 1);
    }
    stage_place_cube(b, MAT("cream"), vec3{m, y - 0.18f, 0.0f}, vec3{w, 0.16f, 1.8f}, 1);
    stage_place_cube(b, MAT("piling"), vec3{m, y - 0.28f, 0.0f}, vec3{w, 0.04f, 1.8f}, 1);
    stage_place_cube(b, MAT("brass"), vec3{x0 + 0.07f, y - 0.13f, 0.90599996f}, vec3{0.14f, 0.24f, 0.012f}, 1);
    stage_place_cube(b, MAT("brass"), vec3{x1 - 0.07f, y - 0.13f, 0.90599996f}, vec3{0.14f, 0.24f, 0.012f}, 1);
}

// A house centred at r on y, W wide and t high; a haze house stands behind the quay, pale and
// without windows.
static void quay_house(StageBuilder* b, f32 r, f32 y, f32 z, f32 W, f32 t, u32 n, b32 haze) {
    const char* wall = haze ? MAT("town_haze") : quay_hash(n) >= 0.5f ? MAT("town_b") : MAT("town_a");
    stage_place_cube(b, wall, vec3{r, y + t * 0.5f, z}, vec3{W, t, 8.0f}, 0);
    const f32 roof = haze ? 0.12f * W : (0.22f + 0.12f * quay_hash(n + 17u)) * W;
    quay_gable(b, haze ? MAT("roof_haze") : MAT("roof"), r, y + t, z, W + 0.8f, roof, 8.6f);
    if (haze) return;
    const u32 count = (u32)(2.2f * quay_hash(7u * n + 3u));
    for (u32 i = 0; i < count; i++) {
        const f32 f = count == 1 ? 0.5f * quay_hash(n + 11u) - 0.25f : (i == 0 ? -0.25f : 0.25f);
        stage_place_cube(b, MAT("window"), vec3{r + f * W, y + (0.35f + 0.3f * quay_hash(3u * n + i)) * t, z + 4.05f},
                         vec3{1.1f, 1.5f, 0.1f}, 0);
    }
}

// The harbour around the quay.
static void quay_harbour(StageBuilder* b) {
    stage_place_cube(b, MAT("water"), vec3{0.0f, -13.1f, -190.0f}, vec3{1400.0f, 0.19999981f, 520.0f}, 0);

    struct Ship {
        f32 x, z, l, h;
    };
    static const Ship ships[4] = {{-74, -70, 11, 15}, {-50, -64, 9, 13}, {50, -66, 10, 14}, {77, -72, 12, 16}};
    for (const Ship& s : ships) {
        stage_place_cube(b, MAT("town_b"), vec3{s.x, -12.4f, s.z}, vec3{s.l, 1.6f, 0.3f * s.l}, 0);
        stage_place_cube(b, MAT("sail"), vec3{s.x, -11.55f, s.z}, vec3{1.02f * s.l, 0.2f, 0.31f * s.l}, 0);
        stage_place_cylinder(b, MAT("roof"), vec3{s.x, s.h * 0.5f - 11.6f, s.z}, vec3{0.32f, s.h, 0.32f}, 0);
        stage_add_piece(b, PRIM("cylinder"), MAT("sail"), vec3{s.x + 0.21f * s.l, -9.8f, s.z},
                        vec3{0.45f, sqrtf(0.17639999f * s.l * s.l + 0.1599997f), 0.45f},
                        stage_turn_z(atan2f(-0.42f * s.l, -0.4f)), 0);
    }

    struct Lanterns {
        vec3 p0, p1;
        f32 sag;
        u32 count;
        f32 size;
    };
    static const Lanterns strings[4] = {
        {{-74, 3.3999996f, -70}, {-50, 1.3999996f, -64}, 2.2f, 7, 0.6f},
        {{50, 2.3999996f, -66}, {77, 4.3999996f, -72}, 2.4f, 8, 0.6f},
        {{-50, 1.3999996f, -64}, {-38, -12, -62}, 1.0f, 5, 0.55f},
        {{50, 2.3999996f, -66}, {38, -12, -63}, 1.0f, 5, 0.55f},
    };
    for (const Lanterns& s : strings) {
        for (u32 i = 0; i < s.count; i++) {
            const f32 h = ((f32)i + 0.5f) / (f32)s.count;
            const vec3 p = {s.p0.x + h * (s.p1.x - s.p0.x),
                            s.p0.y + h * (s.p1.y - s.p0.y) - (4.0f * s.sag * h * (1.0f - h) + 0.6f * s.size),
                            s.p0.z + h * (s.p1.z - s.p0.z)};
            stage_place_sphere(b, MAT("lantern"), p, vec3{s.size, 1.25f * s.size, s.size}, 0);
        }
    }

    stage_place_cube(b, MAT("shore"), vec3{-104, -10, -195}, vec3{392, 6, 50}, 0);
    stage_place_cube(b, MAT("shore"), vec3{-105, -7, -222}, vec3{350, 12, 40}, 0);
    stage_place_cube(b, MAT("shore"), vec3{-110, -3.5f, -248}, vec3{280, 19, 40}, 0);
    stage_place_hemisphere(b, MAT("shore"), vec3{125, -13, -160}, vec3{80, 30, 60}, 0);

    // Three rows of houses along the shore; behind the quay the near rows turn to haze and the
    // far row leaves a gap.
    struct Row {
        f32 x0, x1, y, z, e, f;
        u32 seed;
        b32 near;
    };
    static const Row rows[3] = {{-250, 80, -7, -175, 5, 9, 101, 1},
                                {-235, 55, -1, -207, 6, 11, 503, 1},
                                {-210, 15, 6, -233, 7, 12, 907, 0}};
    for (const Row& row : rows) {
        f32 x = row.x0;
        for (u32 q = 0; x < row.x1; q++) {
            const u32 l = row.seed + 5u * q;
            const f32 u = quay_hash(l);
            const f32 r = x + 5.5f + 4.0f * u, W = 11.0f + 8.0f * u;
            const f32 z = row.z - 4.0f * quay_hash(l + 2u);
            const f32 t = row.e + (row.f - row.e) * quay_hash(l + 1u);
            const b32 behind = fabsf(r) < 62.0f;
            if (row.near) quay_house(b, r, row.y, z, W, behind ? 0.55f * t : t, l + 3u, behind);
            else if (!behind) quay_house(b, r, row.y, z, W, t, l + 3u, 0);
            x = x + 14.0f + (W - 11.0f) + 6.0f * quay_hash(l + 4u);
        }
    }

    // The lighthouse on the headland and its keeper's house.
    const f32 X = 128.0f, Y = 0.0f, Z = -160.0f;
    for (u32 i = 0; i < 3; i++) {
        const f32 r = 3.4f - 0.4f * (f32)i;
        stage_place_cylinder(b, MAT("tower"), vec3{X, Y + 9.0f * (f32)i + 4.5f, Z}, vec3{2.0f * r, 9.0f, 2.0f * r}, 0);
        if (i < 2) {
            const f32 band = r - 0.4f * (f32)i + 3.5f;
            stage_place_cylinder(b, MAT("stripe"), vec3{X, Y + 9.0f * (f32)i + 5.3f, Z}, vec3{band, 2.6f, band}, 0);
        }
    }
    stage_place_cylinder(b, MAT("iron"), vec3{X, Y + 27.3f, Z}, vec3{7.0f, 0.6f, 7.0f}, 0);
    stage_place_cylinder(b, MAT("lamp"), vec3{X, Y + 28.9f, Z}, vec3{4.0f, 2.6f, 4.0f}, 0);
    stage_place_hemisphere(b, MAT("roof"), vec3{X, Y + 30.2f, Z}, vec3{4.8f, 3.6f, 4.8f}, 0);
    stage_place_cube(b, MAT("tower"), vec3{X - 7.0f, Y + 2.5f, Z + 1.0f}, vec3{7.0f, 5.0f, 6.0f}, 0);
    quay_gable(b, MAT("roof"), X - 7.0f, Y + 5.0f, Z + 1.0f, 7.8f, 2.4f, 6.6f);

    for (u32 j = 0; j < 9; j++) {
        stage_place_hemisphere(
            b, MAT("hill"), vec3{120.0f * (f32)j - 480.0f, -13.0f, -300.0f - 20.0f * quay_hash(j + 9u)},
            vec3{180.0f + 100.0f * quay_hash(j + 41u), 44.0f + 60.0f * quay_hash(j + 77u), 90.0f}, 0);
    }
}

// The harbour's evening: warm horizon, violet shade, no haze, and an orange sun.
static void quay_look(StageLook* look) {
    StylizedSkyParams* s = &look->sky;
    s->sun_color[1] = 2.0f;
    s->sun_color[2] = 1.2f;
    const f32 zenith[3] = {0.1f, 0.15f, 0.36f}, mid[3] = {0.34f, 0.33f, 0.58f}, horizon[3] = {0.95f, 0.66f, 0.46f};
    const f32 ground[3] = {0.42f, 0.33f, 0.36f}, lit[3] = {1.35f, 0.95f, 0.7f}, shade[3] = {0.4f, 0.34f, 0.52f};
    const f32 haze[3] = {0.8f, 0.6f, 0.52f};
    for (u32 i = 0; i < 3; i++) {
        s->zenith_color[i] = zenith[i];
        s->mid_color[i] = mid[i];
        s->horizon_color[i] = horizon[i];
        s->ground_color[i] = ground[i];
        s->cloud_lit_color[i] = lit[i];
        s->cloud_shade_color[i] = shade[i];
        s->haze_color[i] = haze[i];
    }
    s->glow_color[1] = 0.62f;
    s->glow_color[2] = 0.32f;
    s->cumulus[0] = 0.32f;
    s->cirrus[0] = 0.55f;
    s->haze_w = 0.0f;
    look->sun = StageSun{{1.0f, 0.74f, 0.5f, 1.0f}, 105000.0f};
}

void stage_build_lantern_quay(StageBuilder* b, i32 stage, StageLook* look) {
    const StageLayout* record = sim_stage(stage);
    i32 count = 0;
    const GroundSegment* rows = sim_stage_segments(stage, &count);
    const f32 bottom = (f32)record->block_bottom / QUAY_UNITS;
    for (i32 i = 0; i < count; i++) {
        const f32 x0 = (f32)rows[i].left / QUAY_UNITS, x1 = (f32)rows[i].right / QUAY_UNITS;
        if (rows[i].pass_through != 0) quay_platform(b, x0, x1, (f32)rows[i].y / QUAY_UNITS);
        else quay_build(b, x0, x1, bottom);
    }
    quay_harbour(b);
    quay_look(look);
}
