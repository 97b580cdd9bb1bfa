// The Lawns of Esk: a floating lawn whose earth tapers into a rounded underside with stones, roots
// and vines; wooden platforms with hedges; far below a meadow with lakes, hills, two trees and
// clouds. Every scattered value comes from stage_hash01, so the stage looks the same on every run.
#include <math.h>

#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/stages.h"

// World coordinates are the raw value over ten times 65536, so ten sim units make one world unit:
// a raw edge of 6553600 lands at x 10. Heights below are world values too, with the lawn's top at
// 0, its lowest point at -8.5 and the meadow at -26.
#define ESK_UNITS 655360.0f  // raw 16.16 sim units per world unit

// The pieces are joined by literal concatenation, so the argument must be a string literal and not
// a variable: "wedge" gives engine/primitives/wedge/wedge.qva.
#define ESK_PRIM(shape) "engine/primitives/" shape "/" shape ".qva"
#define ESK_MAT(name) "vovurov/materials/stage_garden_" name ".qvt"

// Mixes index and salt with unsigned arithmetic, where overflow wraps by definition, then keeps
// the low 24 bits. Those fit a float exactly, so the result runs from 0 up to but not including 1.
// Changing a constant moves all the scattered pieces of this stage.
f32 stage_hash01(u32 i, u32 salt) {
    u32 x = (0x165667B1u - salt * 0x7A143589u) ^ (i * 0x9E3779B1u);
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    x *= 0x297A2D39u;
    x ^= x >> 15;
    return (f32)(x & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

// The salt names the property being drawn and i the piece. A new property needs a salt not used
// below, or it would rise and fall together with the property that already has it.
static f32 h(u32 i, u32 salt) { return stage_hash01(i, salt); }

// ---------------------------------------------------------------------------
// The lawn

static void esk_lawn(StageBuilder* b, f32 x0, f32 x1) {
    // No height is passed in: the layers are stacked down from y 0. Grass ends at -0.14, where the
    // earth begins, and the earth ends at -3.1, where the underside begins, so changing one
    // thickness means moving the layers beneath it.
    const f32 w = x1 - x0, c = (x0 + x1) * 0.5f, half = w * 0.5f;
    stage_place_cube(b, ESK_MAT("grass"), vec3{c, -0.07f, 0.0f}, vec3{w, 0.14f, 3.0f}, 1);
    stage_place_cube(b, ESK_MAT("earth"), vec3{c, -1.6199999f, 0.0f}, vec3{w, 2.9599998f, 3.0f}, 1);
    // Sticks out 0.01 in front and behind but stops 0.01 short at the ends, so its faces do not
    // coincide with the earth's and flicker.
    stage_place_cube(b, ESK_MAT("earth_dark"), vec3{c, -1.5f, 0.0f}, vec3{w - 0.02f, 0.4f, 3.02f}, 1);

    // The underside: nine bands down a half ellipse, each a block between two flank wedges.
    static const char* const kLayers[9] = {ESK_MAT("earth"),      ESK_MAT("clay"),       ESK_MAT("earth"),
                                           ESK_MAT("earth_dark"), ESK_MAT("clay"),       ESK_MAT("earth_dark"),
                                           ESK_MAT("earth"),      ESK_MAT("earth_dark"), ESK_MAT("earth_dark")};
    // Steps of 10 degrees along the ellipse: cosine gives the half width and sine the depth. The
    // first band runs from -3.1 to about -4.04, the last is only about 0.08 thick and ends at
    // -8.5.
    for (u32 i = 0; i < 9; i++) {
        const f32 t0 = 0.17453294f * (f32)i, t1 = 0.17453294f * (f32)(i + 1);
        const f32 outer = half * cosf(t0), inner = half * cosf(t1);
        const f32 top = -3.1f - 5.4f * sinf(t0), bottom = -3.1f - 5.4f * sinf(t1);
        const f32 d = top - bottom, ym = (top + bottom) * 0.5f, m = outer - inner;
        // In the last band the angle reaches 90 degrees and inner is practically 0, so there is no
        // block and the two wedges meet in the middle.
        if (inner > 0.01f) {
            stage_place_cube(b, kLayers[i], vec3{c, ym, 0.0f}, vec3{2.0f * inner, d, 2.96f}, 1);
        }
        // The wedge fills the strip between inner and outer. Its size is in its own axes before
        // the flank turn, hence depth second and height third, the reverse of the block above.
        stage_add_piece(b, ESK_PRIM("wedge"), kLayers[i], vec3{c - inner - m * 0.5f, ym, 0.0f}, vec3{m, 2.96f, d},
                        kStageFlankLeft, 1);
        stage_add_piece(b, ESK_PRIM("wedge"), kLayers[i], vec3{c + inner + m * 0.5f, ym, 0.0f}, vec3{m, 2.96f, d},
                        kStageFlankRight, 1);
    }

    // Tufts along the front edge, every third with a flower.
    const u32 tufts = (u32)(w * 1.4705882f);
    // About one tuft per 0.68 of width: a lawn 20 wide gets 29. The 0.6 taken off the span and the
    // 0.3 added below keep the centres at least 0.3 inside both ends. Under 0.68 wide the count is
    // 0 and the division is never reached.
    for (u32 i = 0; i < tufts; i++) {
        const f32 e = x0 + ((f32)i + 0.5f) / (f32)tufts * (w - 0.6f);
        // One draw sets the tuft's height and lowers both its centre and the flower's, so a flower
        // follows its tuft.
        const f32 v = h(i, 2);
        stage_place_sphere(b, ESK_MAT("grass_dark"), vec3{e + 0.3f, -0.2168f - 0.0512f * v, 1.5f},
                           vec3{0.62f + 0.3f * h(i, 1), 0.24f + 0.16f * v, 0.13f}, 0);
        if (i % 3 == 1) {
            // Flowers fall on i = 1, 4, 7, 10 and so on, which cycles pink, gold, white, pink.
            const char* petal = i % 9 == 1 ? ESK_MAT("petal_pink") : i % 9 == 4 ? ESK_MAT("petal_gold")
                                                                                 : ESK_MAT("petal_white");
            stage_place_sphere(b, petal, vec3{e + 0.42000002f, -0.248f - 0.072f * v, 1.55f},
                               vec3{0.09f, 0.09f, 0.07f}, 0);
        }
    }

    // Stones set in the earth's face; those that would stick out below the underside are left out.
    for (u32 i = 0; i < 30; i++) {
        const f32 y = -0.8f - 7.3f * h(i, 4);
        const f32 x = h(i, 3) * (w - 2.4f) - (half - 1.2f);
        const f32 u = x / half;
        // The limit is the underside's curve raised by 0.5. At u = 0.8 the root is 0.6, so the
        // limit is -5.84 while the earth ends near -6.34. Skipped stones are not replaced, so 30
        // is a maximum. The clamp keeps the square root real when u passes 1, as it can on a lawn
        // narrower than 1.2.
        if (!(y >= -2.6f - 5.4f * sqrtf(fmaxf(0.0f, 1.0f - u * u)))) continue;
        const f32 o = h(i, 5);
        const vec3 s = i % 5 == 0 ? vec3{0.24f + 0.6f * o, 0.16f + 0.4f * o, 0.1f}
                                  : vec3{0.24f + 0.3f * o, 0.16f + 0.2f * o, 0.1f};
        stage_place_sphere(b, ESK_MAT("stone"), vec3{c + x, y, 1.48f}, s, 0);
    }

    // Roots hanging from the underside, longer towards the middle.
    for (u32 i = 0; i < 12; i++) {
        const f32 g = 0.14f + 0.12f * h(i, 9);
        const f32 x = (0.7f * h(i, 6) - 0.35f) * w;
        const f32 u = 2.0f * x / w;
        // In the middle a root is 1.6 to 3.4 long; at the outermost x, 0.35 of the width from the
        // centre, the factor falls to 0.3 and the length to between about 1.0 and 1.6.
        const f32 len = (1.0f - fabsf(x) * 2.0f / w) * (0.8f + 1.8f * h(i, 8)) + 0.8f;
        // Starts 0.4 above the curve of the underside, so the root's wide end is buried in the
        // earth.
        const f32 top = -2.6999998f - 5.4f * sqrtf(fmaxf(0.0f, 1.0f - u * u));
        stage_place_cone_down(b, ESK_MAT("root"), c + x, top, 0.6f + 0.6f * h(i, 7), vec3{g, len, g}, 0);
    }

    // Vines down the front face: a stem, a leaf at its end and one halfway.
    for (u32 i = 0; i < 8; i++) {
        const f32 x = h(i, 10) * (w - 2.8f) - (half - 1.4f);
        const f32 u = 2.0f * x / w;
        // The higher of two ends wins: the random one, between -1.49 and -4.09, or a point 0.6
        // below the underside at this x.
        const f32 end = fmaxf(-3.6999998f - 5.4f * sqrtf(fmaxf(0.0f, 1.0f - u * u)), -1.49f - 2.6f * h(i, 12));
        // Centre of a stem hanging from -0.29 to end. With end at -2.79 the centre is -1.54 and
        // the length 2.5.
        const f32 mid = end * 0.5f - 0.14500001f;
        stage_place_cube(b, ESK_MAT("leaf"), vec3{c + x, mid, 1.515f}, vec3{0.06f, -0.29000002f - end, 0.03f},
                         1);
        stage_place_sphere(b, ESK_MAT("leaf"), vec3{c + x, end + 0.05f, 1.5f}, vec3{0.2f, 0.36f, 0.1f}, 0);
        stage_place_sphere(b, ESK_MAT("leaf"), vec3{c + x + 0.1f, mid, 1.5f}, vec3{0.2f, 0.12f, 0.08f}, 0);
    }
}

// ---------------------------------------------------------------------------
// Platforms

static void esk_platform(StageBuilder* b, f32 x0, f32 x1, f32 y, u32 seed) {
    const f32 w = x1 - x0, m = (x0 + x1) * 0.5f;
    // Four boards 0.424 deep at a pitch of 0.459 leave gaps of 0.035 and together span z -0.9 to
    // 0.9. Their tops lie exactly at y, the height of the ground row.
    for (u32 i = 0; i < 4; i++) {
        stage_place_cube(b, i & 1 ? ESK_MAT("wood") : ESK_MAT("wood_light"),
                         vec3{m, y - 0.06f, 0.45874998f * (f32)i - 0.688125f}, vec3{w, 0.12f, 0.42374998f}, 1);
    }
    stage_place_cube(b, ESK_MAT("wood_dark"), vec3{m, y - 0.13f, 0.0f}, vec3{w - 0.1f, 0.1f, 1.74f}, 1);
    stage_place_cube(b, ESK_MAT("wood_dark"), vec3{x0 + 0.35f, y - 0.22f, 0.0f}, vec3{0.16f, 0.08f, 1.88f},
                     1);
    stage_place_cube(b, ESK_MAT("wood_dark"), vec3{x1 - 0.35f, y - 0.22f, 0.0f}, vec3{0.16f, 0.08f, 1.88f},
                     1);

    // One clump per 0.75 of width, rounded down, along the front edge.
    const u32 hedges = (u32)(w * 1.3333334f);
    for (u32 i = 0; i < hedges; i++) {
        stage_place_sphere(b, ESK_MAT("leaf"),
                           vec3{x0 + 0.5f + ((f32)i + 0.5f) / (f32)hedges * (w - 1.0f), y - 0.16f, 0.88f},
                           vec3{0.38f + 0.22f * h(seed + i, 13), 0.16f, 0.14f}, 0);
    }

    // j is -1 at the left end and 1 at the right, so subtracting a multiple of fj moves a piece
    // inward at either end.
    for (i32 j = -1; j <= 1; j += 2) {
        const f32 fj = (f32)j;
        const f32 o = j < 0 ? x0 + 0.22f : x1 - 0.22f;
        stage_place_sphere(b, ESK_MAT("leaf"), vec3{o, y - 0.24f, 0.2f}, vec3{0.5f, 0.3f, 1.53f}, 0);
        stage_place_sphere(b, ESK_MAT("grass_dark"), vec3{o - 0.28f * fj, y - 0.26f, 0.55f},
                           vec3{0.36f, 0.22f, 0.4f}, 0);
        stage_place_sphere(b, j < 0 ? ESK_MAT("petal_pink") : ESK_MAT("petal_gold"),
                           vec3{o - 0.1f * fj, y - 0.2f, 0.88f}, vec3{0.1f, 0.1f, 0.08f}, 0);
        const f32 ov = o - 0.15f * fj;
        // The sum is made in signed numbers because j can be -1: the left end draws with seed, the
        // right with seed + 2.
        const f32 len = 0.55f + 0.3f * h((u32)((i32)seed + j + 1), 14);
        stage_place_cone_down(b, ESK_MAT("leaf"), ov, y - 0.3f, 0.7f, vec3{0.05f, len, 0.05f}, 0);
        stage_place_sphere(b, ESK_MAT("leaf"), vec3{ov, y - 0.3f - len + 0.04f, 0.7f},
                           vec3{0.12f, 0.24f, 0.08f}, 0);
    }
}

// ---------------------------------------------------------------------------
// The ground far below

static void esk_tree(StageBuilder* b, f32 x, f32 z, f32 c, u32 seed) {
    // The foot stays on the meadow at -26 while all sizes scale with c: 0.75 puts the trunk's top
    // at 23.5, 0.55 at 10.3.
    const f32 top = 66.0f * c - 26.0f;
    stage_place_cylinder(b, ESK_MAT("trunk"), vec3{x, 33.0f * c - 26.0f, z}, vec3{7.0f * c, 66.0f * c, 7.0f * c},
                         0);
    stage_place_hemisphere(b, ESK_MAT("trunk"), vec3{x, -26.0f, z}, vec3{20.0f * c, 16.0f * c, 16.0f * c}, 0);
    // The two boughs lean outward by about 43 degrees. Their lower ends lie about 1.5c from the
    // trunk's axis, inside its radius of 3.5c, so no gap shows.
    for (i32 j = -1; j <= 1; j += 2) {
        const f32 fj = (f32)j;
        stage_add_piece(b, ESK_PRIM("cylinder"), ESK_MAT("trunk"), vec3{x + 9.0f * fj * c, top - 8.0f * c, z},
                        vec3{2.6f * c, 22.0f * c, 2.6f * c},
                        stage_turn_z(-0.75f * fj), 0);
    }
    stage_place_sphere(b, ESK_MAT("tree"), vec3{x, top + 6.0f * c, z}, vec3{44.0f * c, 30.0f * c, 34.0f * c},
                       0);
    // Nine clumps 40 degrees apart, each pushed on by up to one radian, on a ring about twice as
    // wide as high. Height stays 0.85 of width whatever q is.
    for (u32 i = 0; i < 9; i++) {
        const f32 a = h(seed + i, 17) + 0.69813174f * (f32)i;
        const f32 r = (16.0f + 6.0f * h(seed + i, 18)) * c;
        const f32 q = h(seed + i, 19);
        const f32 o = (22.0f + 14.0f * q) * c;
        stage_place_sphere(b, ESK_MAT("tree"),
                           vec3{x + 1.25f * r * cosf(a), top + 6.0f * c + 0.62f * r * sinf(a),
                                z + (10.0f * h(seed + i, 20) - 5.0f) * c},
                           vec3{o, (18.7f + 11.9f * q) * c, o}, 0);
    }
}

static void esk_cloud(StageBuilder* b, f32 x, f32 y, f32 z, f32 d, u32 seed) {
    stage_place_sphere(b, ESK_MAT("cloud"), vec3{x, y, z}, vec3{4.2f * d, 0.9f * d, 2.0f * d}, 0);
    for (u32 i = 0; i < 5; i++) {
        const f32 fi = (f32)i;
        // A parabola that makes the middle puff largest: 0.65, 0.9125, 1, 0.9125, 0.65 for i from
        // 0 to 4.
        const f32 k = 0.65f + 0.35f * fi - 0.0875f * fi * fi;
        const f32 l = k * (0.75f + 0.45f * h(seed + i, 15)) * d;
        stage_place_sphere(b, ESK_MAT("cloud"),
                           vec3{x + (0.75f * fi - 1.5f) * d, y + 0.35f * l, z + (h(seed + i, 16) - 0.5f) * d},
                           vec3{1.5f * l, 1.3f * l, 1.4f * l}, 0);
    }
}

static void esk_background(StageBuilder* b) {
    // The top face is at -26, the level on which the hills and trees below are set.
    stage_place_cube(b, ESK_MAT("meadow"), vec3{0.0f, -27.0f, -400.0f}, vec3{3000.0f, 2.0f, 1000.0f}, 0);
    struct Lake {
        f32 x, z, wx, wz;
    };
    static const Lake lakes[] = {
        {-22, -30, 40, 16}, {30, -22, 26, 12}, {8, -66, 80, 26}, {-85, -40, 50, 24}, {90, -45, 60, 26},
    };
    // The discs reach from -26 to -25.8, so the water lies just above the meadow instead of in the
    // same plane.
    for (const Lake& k : lakes) {
        stage_place_cylinder(b, ESK_MAT("lake"), vec3{k.x, -25.9f, k.z}, vec3{k.wx, 0.2f, k.wz}, 0);
    }
    for (u32 i = 0; i < 12; i++) {
        // Width and depth share this draw and keep a ratio of 0.8; height has its own.
        const f32 a = h(i, 23);
        stage_place_hemisphere(b, ESK_MAT("hill"),
                               vec3{31.0f * (f32)i - 177.0f + 14.0f * h(i, 21), -26.0f, -48.0f - 14.0f * h(i, 22)},
                               vec3{28.0f + 18.0f * a, 10.0f + 12.0f * h(i, 24), 22.4f + 14.4f * a}, 0);
    }
    for (u32 i = 0; i < 10; i++) {
        const f32 a = h(i, 27);
        stage_place_hemisphere(b, ESK_MAT("hill_far"),
                               vec3{44.0f * (f32)i - 210.0f + 20.0f * h(i, 25), -26.0f, -85.0f - 20.0f * h(i, 26)},
                               vec3{52.0f + 32.0f * a, 24.0f + 24.0f * h(i, 28), 41.600002f + 25.6f * a}, 0);
    }
    esk_tree(b, -46.0f, -60.0f, 0.75f, 30);
    esk_tree(b, 66.0f, -80.0f, 0.55f, 50);
    struct Cloud {
        f32 x, y, z, d;
        u32 seed;
    };
    // The first five float lower than the lawn's underside, the last three high above it. Seeds
    // are ten apart and a cloud uses five, so no two clouds share draws.
    static const Cloud clouds[] = {
        {-26, -15, -24, 6, 60}, {24, -17, -32, 7, 70},   {0, -19, -50, 8, 80},    {-70, -12, -56, 9, 90},
        {70, -12, -62, 10, 100}, {-96, 22, -85, 11, 110}, {104, 32, -92, 12, 120}, {36, 48, -100, 10, 130},
    };
    for (const Cloud& k : clouds) esk_cloud(b, k.x, k.y, k.z, k.d, k.seed);
}

// ---------------------------------------------------------------------------
// Sky and sun: a pale, warm afternoon

static void esk_look(StageLook* look) {
    // Fills in part of the sky, so the caller must have set the rest beforehand: the sun colour,
    // the first glow component and the cirrus, for example, keep their incoming values. The sun is
    // replaced whole.
    StylizedSkyParams* s = &look->sky;
    const f32 zenith[3] = {0.16f, 0.32f, 0.66f}, mid[3] = {0.36f, 0.54f, 0.82f}, horizon[3] = {0.8f, 0.81f, 0.86f};
    const f32 cloud_lit[3] = {1.25f, 1.2f, 1.14f}, cloud_shade[3] = {0.62f, 0.62f, 0.76f};
    for (u32 k = 0; k < 3; k++) {
        s->zenith_color[k] = zenith[k];
        s->mid_color[k] = mid[k];
        s->horizon_color[k] = horizon[k];
        // Ground and haze reuse the horizon colour, so editing that triple changes all three.
        s->ground_color[k] = horizon[k];
        s->haze_color[k] = horizon[k];
        s->cloud_lit_color[k] = cloud_lit[k];
        s->cloud_shade_color[k] = cloud_shade[k];
    }
    s->glow_color[1] = 0.82f;
    s->glow_color[2] = 0.62f;
    s->cumulus[0] = 0.5f;
    look->sun = StageSun{{1.0f, 0.89f, 0.74f, 1.0f}, 117356.296875f};
}

// Ground rows decide the playable pieces: a row that can be passed through becomes a platform at
// its own height, any other a lawn. The background and the look do not depend on the rows and are
// made even when there are none.
void stage_build_lawns_of_esk(StageBuilder* b, i32 stage, StageLook* look) {
    i32 count = 0;
    const GroundSegment* rows = sim_stage_segments(stage, &count);
    u32 platforms = 0;
    for (i32 i = 0; i < count; i++) {
        const f32 x0 = (f32)rows[i].left / ESK_UNITS, x1 = (f32)rows[i].right / ESK_UNITS;
        if (rows[i].pass_through != 0) {
            // Seeds run 40, 47, 54, counted over platforms and not rows, so adding a lawn row
            // leaves the platforms' greenery unchanged.
            esk_platform(b, x0, x1, (f32)rows[i].y / ESK_UNITS, 7u * platforms + 40u);
            platforms++;
        } else {
            esk_lawn(b, x0, x1);
        }
    }
    esk_background(b);
    esk_look(look);
}
