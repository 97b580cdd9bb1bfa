// Tidestone: a sandy islet of limestone blocks grown over with coral, three wooden platforms, and
// a lagoon with a reef, a ring of dunes and six palm islands around it; its sky and its warm sun.
#include <math.h>

#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/lib/rng.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/stages.h"

// Turns a stage record's ground rows into placed scenery and sky settings. The build function sets
// the look, converts the rows from sim to world units, sends pass-through rows to the platform
// builder and solid ones to the islet builder, then adds the background. The islet helpers share
// one Tide whose random state moves on with each draw, so their call order and their number of
// draws are part of the islet's shape. Fixed seeds make the same record give the same pieces.
#define TIDE_UNITS 655360.0f  // raw 16.16 sim units per world unit
#define TIDE_HALF_PI 1.5707964f
#define TIDE_ISLET_SEED 31

#define TIDE_PRIM(shape) "engine/primitives/" shape "/" shape ".qva"
#define TIDE_MAT(name) "vovurov/materials/" name ".qvt"

namespace {

const char* const kLime[3] = {TIDE_MAT("stage_lagoon_lime"), TIDE_MAT("stage_lagoon_lime_pale"),
                              TIDE_MAT("stage_lagoon_lime_mid")};
const char* const kCoral[3] = {TIDE_MAT("stage_lagoon_coral"), TIDE_MAT("stage_lagoon_coral_orange"),
                               TIDE_MAT("stage_lagoon_coral_violet")};

// The builder and the islet's random draws.
struct Tide {
    StageBuilder* b;
    u32 rng;
    // The ranges in the helpers take a draw as 0 to 1: 1.1 * r + 0.7 is a width from 0.7 to 1.8.
    f32 r() { return rng_mulberry32_f32(&rng); }
};

// A turn about z that points a piece's +y along the angle a.
EcsQuat along(f32 a) { return stage_turn_z(a - TIDE_HALF_PI); }

// Fills x0 to x1 with blocks from left to right. An end block uses three draws and an inner one
// five, so a change in width also shifts the draws that the later helpers get.
void islet_blocks(Tide* t, f32 x0, f32 x1, f32 top_line) {
    // Without this return an empty or reversed span would still place one block of zero or
    // negative width.
    if (!(x0 < x1 - 0.01f)) return;
    f32 m = x0;
    for (i32 i = 0;; i++) {
        f32 n = 1.1f * t->r() + 0.7f;
        const f32 rest = x1 - m;
        // The last block takes all that is left, so no sliver under 0.5 remains: with 2.0 to go
        // and a draw of 1.6, the 0.4 left over is added and the block is 2.0 wide. It also makes
        // the loop end exactly at x1.
        if (n >= rest || rest - n < 0.5f) n = rest;
        // The two end blocks keep the full top and depth so that the islet's outline stays
        // straight; those between vary.
        const b32 edge = !(m > x0 + 0.001f) || m + n >= x1 - 0.001f;
        f32 q, d = 0.0f, z = 0.0f, e = 0.0f, upper = -0.32f;
        if (edge) {
            q = t->r();
        } else {
            q = t->r();
            d = t->r();
            e = t->r() - 0.3f;
            upper = -0.32f - 0.12f * d;
            d = 0.06f * d;
            // The shift is half of the extra depth, so the back face stays at -1.5 and just the
            // front moves, to 1.5 + 0.08 * e.
            z = 0.04f * e;
            e = 0.08f * e;
        }
        const f32 lower = top_line - 0.45f * q;
        // The middle between upper and lower; d already holds half of the amount by which the top
        // was lowered.
        const f32 y = -0.16f - d + lower * 0.5f;
        // One draw decides whether the block takes its own shade or the next one in the cycle.
        const i32 k = (i - (i32)truncf(-2.0f * t->r())) % 3;
        stage_place_cube(t->b, kLime[k], vec3{m + n * 0.5f, y, z}, vec3{n, upper - lower, e + 3.0f}, 1);
        // A dark line marks the seam with the block to the left, at nine tenths of the block's
        // height.
        if (!edge && i > 0) {
            stage_place_cube(t->b, TIDE_MAT("stage_lagoon_lime_dark"), vec3{m + 0.02f, y, z + 1.504f},
                             vec3{0.05f, 0.9f * (upper - lower), 0.01f}, 1);
        }
        if (m + n >= x1 - 0.01f) break;
        m = m + n;
    }
}

void islet_strips(Tide* t, f32 x0, f32 x1) {
    for (i32 i = 0; i < 2; i++) {
        f32 m = 0.8f * t->r() + x0 + 0.4f;
        // Stopping 0.6 short of x1 while strips are cut at x1 - 0.3 leaves more than 0.3 for the
        // last strip, so none has a zero or negative length.
        while (m < x1 - 0.6f) {
            const f32 g = fminf(1.6f * t->r() + 0.9f, x1 - 0.3f - m);
            const f32 h = t->r();
            stage_place_cube(t->b, TIDE_MAT("stage_lagoon_lime_pale"),
                             vec3{m + g * 0.5f, -0.87f - 0.75f * (f32)i, 1.53f}, vec3{g, 0.06f * h + 0.1f, 0.08f}, 1);
            m = m + 1.2f * t->r() + g + 0.5f;
        }
    }
}

void islet_clumps(Tide* t, f32 x0, f32 w, f32 b) {
    for (i32 j = 0; j < 4; j++) {
        // Drawn once per clump, so the boulder and its two corals shift together, by up to 0.4
        // either way. With w = 20 the clumps centre on 2.8, 7.6, 12.4 and 17.2 from x0 before that
        // shift.
        const f32 q = t->r();
        for (i32 k = 0; k < 3; k++) {
            const f32 v = t->r();
            f32 x = (q - 0.5f) * 0.8f + (0.24f * (f32)j + 0.14f) * w + x0;
            f32 y = b - 0.18f;
            const char* mat = TIDE_MAT("stage_lagoon_lime_dark");
            if (k > 0) {
                const f32 m = t->r();
                y = 0.2f * m + b - 0.28f;
                x = k == 1 ? x - 0.4f : x + 0.38f;
                mat = kCoral[(j + k) % 3];
            }
            // Named first because declarators run from left to right; draws written directly as
            // call arguments could be taken in any order and change the shape.
            const f32 ex = t->r(), ey = t->r(), ez = t->r();
            const vec3 s = k == 0 ? vec3{0.18f * v + 0.63f, 0.12f * v + 0.42f, 0.084f * v + 0.294f}
                                  : vec3{0.18f * v + 0.33f, 0.12f * v + 0.22f, 0.084f * v + 0.154f};
            stage_place_sphere_euler(t->b, mat, vec3{x, y, 1.42f}, s, vec3{ex, ey, ez}, 1);
        }
    }
}

// A centre block 3.8 wide with a wedge on either side out to the islet's edge, and cones hanging
// below. The islet must be wider than 3.8 or the wedges get no width.
void islet_keel(Tide* t, f32 o, f32 w, f32 b) {
    const char* dark = TIDE_MAT("stage_lagoon_lime_dark");
    // For w = 20 a wedge is 8.1 wide and centred 5.95 from o, so it spans 1.9 to 10, from the
    // centre block to the edge.
    const vec3 flank = {w * 0.5f - 1.9f, 2.8f, 3.8f};
    stage_add_piece(t->b, TIDE_PRIM("wedge"), dark, vec3{o - 1.9f - (w * 0.25f - 0.95f), b - 2.2f, 0.0f}, flank,
                    kStageFlankLeft, 1);
    stage_add_piece(t->b, TIDE_PRIM("wedge"), dark, vec3{o + w * 0.25f + 0.95f, b - 2.2f, 0.0f}, flank,
                    kStageFlankRight, 1);
    stage_place_cube(t->b, dark, vec3{o, b - 2.2f, 0.0f}, vec3{3.8f, 3.8f, 2.8f}, 1);
    // Reaches from b - 3.7 to b - 7.1, so its top is sunk 0.4 into the centre block, whose
    // underside is at b - 4.1. The two smaller cones also start inside the block.
    stage_add_piece(t->b, TIDE_PRIM("cone"), TIDE_MAT("stage_lagoon_keel"), vec3{o, b - 5.3999996f, 0.0f},
                    vec3{4.18f, 3.4f, 2.5f}, kStageConeDown, 1);
    stage_add_piece(t->b, TIDE_PRIM("cone"), dark, vec3{o - 1.3f, b - 4.75f, 0.6f}, vec3{0.9f, 1.9f, 0.9f},
                    kStageConeDown, 1);
    stage_add_piece(t->b, TIDE_PRIM("cone"), dark, vec3{o + 1.5f, b - 4.7f, -0.4f}, vec3{0.8f, 1.6f, 0.8f},
                    kStageConeDown, 1);
}

void islet_flanks(Tide* t, f32 o, f32 w, f32 top_line) {
    for (i32 side = -1; side <= 1; side += 2) {
        const f32 s = (f32)side;
        const f32 edge = o + s * w * 0.5f;
        // The signed run from the outer edge inward to the centre block; a share of f moves a
        // piece along the wedge on either side.
        const f32 f = 1.9f * s - s * w * 0.5f;
        for (i32 k = 0; k < 6; k++) {
            const f32 z = t->r(), a = t->r(), bb = t->r(), c = t->r();
            const f32 kf = (f32)k;
            // The drop is 3.8 times the share of the run (0.532 = 3.8 * 0.14, 0.608 = 3.8 * 0.16),
            // so the corals follow the wedge's slope. A change to the keel's 3.8 or 1.9 must be
            // carried over here and to the cones below.
            stage_place_sphere_euler(t->b, kCoral[((side > 0 ? 1 : 0) + k) % 3],
                                     vec3{edge + f * (0.14f * kf + 0.16f), top_line - (0.532f * kf + 0.608f) - 0.1f,
                                          (k & 1) ? 0.85f : -0.5f},
                                     vec3{0.78f * z + 0.715f, 0.6f * z + 0.55f, 0.66f * z + 0.605f}, vec3{a, bb, c}, 1);
        }
        for (i32 k = 0; k < 4; k++) {
            const f32 kf = (f32)k;
            // The left angle is pi minus the right one, a mirror image: both point outward and
            // down, more steeply as k grows.
            const f32 a = side < 0 ? 3.6915927f + 0.18f * kf : -0.55f - 0.18f * kf;
            const f32 bx = edge + f * (0.2f * kf + 0.25f), by = top_line - (0.76f * kf + 0.95f);
            const f32 z = (k & 1) ? -0.2f : 1.0f;
            // Half of the cone's length, so its base and not its middle sits on the slope point.
            const f32 l = 0.125f * kf + 0.5f;
            stage_add_piece(t->b, TIDE_PRIM("cone"),
                            (k & 1) ? TIDE_MAT("stage_lagoon_coral_orange") : TIDE_MAT("stage_lagoon_coral"),
                            vec3{bx + l * cosf(a), by + l * sinf(a), z}, vec3{0.28f, 0.25f * kf + 1.0f, 0.28f},
                            along(a), 1);
            // A short second spike from the same point, turned 0.6 rad further down; the sign of s
            // keeps the sides mirrored.
            const f32 tip = a - 0.6f * s;
            stage_add_piece(t->b, TIDE_PRIM("cone"), TIDE_MAT("stage_lagoon_coral_violet"),
                            vec3{bx + 0.35f * cosf(tip), by + 0.35f * sinf(tip), z}, vec3{0.2f, 0.7f, 0.2f}, along(tip),
                            1);
        }
    }
}

void islet_stems(Tide* t, f32 o, f32 b) {
    for (i32 k = 0; k < 4; k++) {
        const f32 n = t->r();
        const f32 u = (t->r() - 0.5f) * 0.25f;
        // The centre lies half a length below b - 4.2, so long and short stems hang from about the
        // same height.
        stage_add_piece(t->b, TIDE_PRIM("cylinder"), TIDE_MAT("stage_lagoon_coral_violet"),
                        vec3{o - 1.2f + 0.8f * (f32)k, b - 4.2f - (0.4f * n + 0.3f), (k & 1) ? -0.3f : 0.9f},
                        vec3{0.22f, 0.8f * n + 0.6f, 0.22f}, stage_turn_z(2.0f * u), 1);
    }
}

void islet_starfish_and_shells(Tide* t, f32 o, f32 b) {
    // c is the centre, a the size (a starfish's arm length, a shell's width) and g the turn about
    // z in radians.
    struct Mark {
        vec3 c;
        f32 a, g;
    };
    const Mark stars[3] = {{{o - 3.1f, b - 1.2f, 1.43f}, 0.55f, 0.3f},
                           {{o + 0.6f, b - 2.8999999f, 1.43f}, 0.45f, 1.1f},
                           {{o + 3.6f, b - 0.90000004f, 1.43f}, 0.4f, 0.7f}};
    const char* star = TIDE_MAT("stage_lagoon_starfish");
    for (const Mark& m : stars) {
        for (i32 i = 0; i < 5; i++) {
            // Five arms a fifth of a turn apart, each moved out by half its length so that it
            // starts at the centre.
            const f32 f = m.g + 1.2566371f * (f32)i;
            stage_add_piece(t->b, TIDE_PRIM("cone"), star,
                            vec3{m.c.x + m.a * 0.5f * cosf(f), m.c.y + m.a * 0.5f * sinf(f), m.c.z},
                            vec3{0.42f * m.a, m.a, 0.1f}, along(f), 1);
        }
        stage_place_sphere(t->b, star, vec3{m.c.x, m.c.y, m.c.z + 0.02f}, vec3{m.a * 0.5f, m.a * 0.5f, 0.14f}, 1);
    }
    const Mark shells[3] = {{{o - 1.0f, b - 1.3f, 1.43f}, 0.55f, 0.2f},
                            {{o + 2.0f, b - 1.7f, 1.43f}, 0.45f, -0.3f},
                            {{o - 0.9f, b - 3.5f, 1.43f}, 0.38f, 0.5f}};
    const char* shell = TIDE_MAT("stage_lagoon_shell");
    for (const Mark& m : shells) {
        const f32 sg = sinf(m.g * 0.5f), cg = cosf(m.g * 0.5f);
        // The dome faces the viewer, then leans by g about z.
        stage_add_piece(t->b, TIDE_PRIM("hemisphere"), shell, m.c, vec3{m.a, 0.3f, 0.85f * m.a},
                        EcsQuat{0.70710677f * cg, 0.70710677f * sg, 0.70710677f * sg, 0.70710677f * cg}, 1);
        // The hinge sits at the shell's lower rim; (sin g, -cos g) is straight down turned by g,
        // so it follows the lean.
        stage_add_piece(t->b, TIDE_PRIM("cube"), shell,
                        vec3{m.c.x + 0.45f * m.a * sinf(m.g), m.c.y - 0.45f * m.a * cosf(m.g), m.c.z},
                        vec3{0.35f * m.a, 0.16f * m.a, 0.08f}, stage_turn_z(m.g), 1);
    }
}

// Builds down from height 0, whatever the row's y, and expects a negative bottom. The seed is set
// anew for each solid row.
void tide_islet(StageBuilder* b, f32 x0, f32 x1, f32 bottom) {
    Tide t = {b, 0};
    rng_mulberry32_seed(&t.rng, TIDE_ISLET_SEED);
    const f32 w = x1 - x0, o = (x0 + x1) * 0.5f, top_line = bottom - 0.3f;
    stage_place_cube(b, TIDE_MAT("stage_lagoon_sand"), vec3{o, -0.1f, 0.0f}, vec3{w, 0.2f, 3.0f}, 1);
    stage_place_cube(b, TIDE_MAT("stage_lagoon_sand_wet"), vec3{o, -0.26f, 0.0f}, vec3{w, 0.12f, 3.0f}, 1);
    // The core behind the blocks, from the wet sand's underside to top_line. With bottom = -2.5 it
    // runs from -0.32 to -2.8: height 2.48, centre -1.56.
    stage_place_cube(b, TIDE_MAT("stage_lagoon_lime_mid"), vec3{o, 0.5f * bottom - 0.31f, 0.0f},
                     vec3{w - 0.02f, -0.32f - top_line, 2.96f}, 1);
    islet_blocks(&t, x0, x1, top_line);
    islet_strips(&t, x0, x1);
    islet_clumps(&t, x0, w, bottom);
    islet_keel(&t, o, w, bottom);
    islet_flanks(&t, o, w, top_line);
    islet_stems(&t, o, bottom);
    islet_starfish_and_shells(&t, o, bottom);
}

void tide_platform(StageBuilder* b, f32 x0, f32 x1, f32 y) {
    const f32 w = x1 - x0, m = (x0 + x1) * 0.5f;
    for (i32 i = 0; i < 4; i++) {
        // Planks 0.42 deep at a pitch of 0.46 leave gaps of 0.04, and their tops lie at y, the
        // ground row's height.
        stage_place_cube(b, (i & 1) ? TIDE_MAT("stage_lagoon_wood") : TIDE_MAT("stage_lagoon_wood_light"),
                         vec3{m, y - 0.06f, 0.45999998f * (f32)i - 0.69f}, vec3{w, 0.12f, 0.42f}, 1);
    }
    const char* warm = TIDE_MAT("stage_lagoon_wood_warm");
    stage_place_cube(b, warm, vec3{m, y - 0.074999996f, 0.912f}, vec3{w, 0.089999996f, 0.024f}, 1);
    stage_place_cube(b, warm, vec3{m, y - 0.074999996f, -0.912f}, vec3{w, 0.089999996f, 0.024f}, 1);
    stage_place_cube(b, warm, vec3{x0 + 0.12f * w, y - 0.06f, 0.0f}, vec3{0.1f, 0.14999999f, 1.8499999f}, 1);
    stage_place_cube(b, warm, vec3{x1 - 0.12f * w, y - 0.06f, 0.0f}, vec3{0.1f, 0.14999999f, 1.8499999f}, 1);
}

// a is the length along the trunk and u the lean from upright. The upper 0.45 of the trunk leans
// 1.8 times as far, which bends the palm.
void tide_palm(Tide* t, vec3 base, f32 a, f32 u) {
    const char* trunk = TIDE_MAT("stage_lagoon_far_trunk");
    const f32 su = sinf(u), cu = cosf(u);
    stage_add_piece(t->b, TIDE_PRIM("cylinder"), trunk,
                    vec3{base.x + 0.275f * a * su, base.y + 0.275f * a * cu, base.z},
                    vec3{0.05f * a, 0.55f * a, 0.05f * a}, stage_turn_z(-u), 0);
    const vec3 top = {base.x + 0.55f * a * su, base.y + 0.55f * a * cu, base.z};
    const f32 sv = sinf(1.8f * u), cv = cosf(1.8f * u);
    stage_add_piece(t->b, TIDE_PRIM("cylinder"), trunk, vec3{top.x + 0.225f * a * sv, top.y + 0.225f * a * cv, top.z},
                    vec3{0.04f * a, 0.45f * a, 0.04f * a}, stage_turn_z(-1.8f * u), 0);
    const vec3 crown = {top.x + 0.45f * a * sv, top.y + 0.45f * a * cv, top.z};
    for (i32 i = 0; i < 6; i++) {
        // Each frond droops by a fixed turn about z, then is spun about y around the crown.
        const f32 p = u + 1.0471976f * (f32)i;
        const f32 sp = sinf(p * 0.5f), cp = cosf(p * 0.5f);
        // The droop is 1.9 rad from upright, a little below level; the constants are the sine and
        // cosine of half that angle.
        const quat q = {-0.8134155f * sp, 0.5816831f * sp, -0.8134155f * cp, 0.5816831f * cp};
        const vec3 reach = quat_rotate(q, vec3{0.0f, 0.22f * a, 0.0f});
        stage_add_piece(t->b, TIDE_PRIM("cone"), TIDE_MAT("stage_lagoon_far_green"),
                        vec3{crown.x + reach.x, crown.y + reach.y, crown.z + reach.z},
                        vec3{0.16f * a, 0.44f * a, 0.05f * a}, EcsQuat{q.x, q.y, q.z, q.w}, 0);
    }
}

void tide_background(StageBuilder* b) {
    Tide t = {b, 0};
    // The sea's top is at -20; the shallow and the reef are stacked above it in layers 0.04 thick,
    // so their faces do not coincide.
    stage_place_cube(b, TIDE_MAT("stage_lagoon_sea"), vec3{0.0f, -20.5f, -1000.0f}, vec3{4000.0f, 1.0f, 3000.0f}, 0);
    stage_place_cylinder(b, TIDE_MAT("stage_lagoon_shallow"), vec3{0.0f, -19.98f, -22.0f}, vec3{190.0f, 0.04f, 96.0f},
                         0);
    stage_add_piece(b, TIDE_PRIM("cylinder"), TIDE_MAT("stage_lagoon_reef"), vec3{2.0f, -19.94f, -10.0f},
                    vec3{56.0f, 0.04f, 30.0f}, stage_turn_y(0.2f), 0);
    for (i32 i = 0; i < 36; i++) {
        if ((i & 7) == 3) continue;  // gaps in the ring
        const f32 a = 0.17453294f * (f32)i;
        // The direction of the rim at this point, so the dune's long side follows the ellipse: at
        // i = 0 it is a quarter turn, along z. The ellipse's half axes, 95 and 48, are those of
        // the shallow disc.
        const f32 d = atan2f(48.0f * cosf(a), -95.0f * sinf(a));
        stage_add_piece(b, TIDE_PRIM("hemisphere"), TIDE_MAT("stage_lagoon_far_sand"),
                        vec3{95.0f * cosf(a), -20.2f, 48.0f * sinf(a) - 22.0f}, vec3{11.2311945f, 1.4f, 7.0f},
                        stage_turn_y(-d), 0);
    }
    struct Island {
        f32 x, z, s;
        i32 palms, seed;
    };
    static const Island islands[6] = {{-89, -38, 10, 2, 7},   {-52, -63, 12, 3, 11},   {34, -68, 9, 2, 13},
                                      {76, -52, 11, 3, 17},   {-130, -115, 16, 3, 19}, {150, -100, 18, 3, 23}};
    for (const Island& k : islands) {
        stage_place_hemisphere(b, TIDE_MAT("stage_lagoon_far_sand"), vec3{k.x, -20.5f, k.z},
                               vec3{2.0f * k.s, 0.16f * k.s, 1.4f * k.s}, 0);
        stage_place_hemisphere(b, TIDE_MAT("stage_lagoon_far_green"),
                               vec3{k.x + 0.15f * k.s, 0.02f * k.s - 20.0f, k.z - 0.1f * k.s},
                               vec3{1.1f * k.s, 0.22f * k.s, 0.8f * k.s}, 0);
        // A seed per island keeps its palms unchanged when another island's palm count is edited.
        rng_mulberry32_seed(&t.rng, k.seed);
        for (i32 p = 0; p < k.palms; p++) {
            const f32 f = t.r(), g = t.r();
            const vec3 base = {k.x + (f - 0.5f) * 1.2f * k.s, 0.05f * k.s - 20.0f, k.z};
            // Palms scale with the island: for s = 10 they are 5 to 8.5 long and stand within 6 of
            // its centre.
            const f32 height = (0.35f * g + 0.5f) * k.s;
            const f32 lean = (t.r() - 0.5f) * 0.6f;
            tide_palm(&t, base, height, lean);
        }
    }
}

// Expects a sky already filled with defaults: fields not set here keep their values and one is
// scaled, so a second call on the same look would scale it again.
void tide_look(StageLook* look) {
    StylizedSkyParams* s = &look->sky;
    const f32 sun_color[3] = {3.1f, 2.9f, 2.5f}, zenith[3] = {0.1f, 0.34f, 0.68f}, mid[3] = {0.27f, 0.53f, 0.76f},
              horizon[3] = {0.52f, 0.68f, 0.78f}, cloud_lit[3] = {1.25f, 1.22f, 1.15f},
              cloud_shade[3] = {0.62f, 0.72f, 0.85f};
    for (u32 i = 0; i < 3; i++) {
        s->sun_color[i] = sun_color[i];
        s->zenith_color[i] = zenith[i];
        s->mid_color[i] = mid[i];
        s->horizon_color[i] = horizon[i];
        // Ground and haze reuse the horizon colour, so an edit to that table changes all three.
        s->ground_color[i] = horizon[i];
        s->haze_color[i] = horizon[i];
        s->cloud_lit_color[i] = cloud_lit[i];
        s->cloud_shade_color[i] = cloud_shade[i];
    }
    s->cumulus[0] = 0.5f;
    s->cumulus[1] *= 0.6f;  // a share of the default, so it follows the default
    s->cirrus[0] = 0.0f;
    look->sun = StageSun{{1.0f, 0.9f, 0.76f, 1.0f}, 124000.0f};
}

}  // namespace

void stage_build_tidestone(StageBuilder* b, i32 stage, StageLook* look) {
    tide_look(look);
    const StageLayout* record = sim_stage(stage);
    const f32 bottom = (f32)record->block_bottom / TIDE_UNITS;
    for (i32 i = 0; i < record->segment_count; i++) {
        const GroundSegment& row = record->segments[i];
        // A raw left of -6553600 becomes -10 world units.
        const f32 x0 = (f32)row.left / TIDE_UNITS, x1 = (f32)row.right / TIDE_UNITS;
        if (row.pass_through != 0) tide_platform(b, x0, x1, (f32)row.y / TIDE_UNITS);
        else tide_islet(b, x0, x1, bottom);
    }
    tide_background(b);
}
