// The fog models on the CPU: the height fog's optical depth against closed forms, its
// transmittance limits, the phase function and the froxel slice mapping; the blocks the two fog
// features write.
#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/fog.h"
#include <gtest/gtest.h>

namespace {

// Hands each caller its own copy of the defaults, so a test can change a few fields and leave the
// rest at values that DefaultsAreTheDocumentedOnes pins.
HeightFogParams fog_defaults() {
    HeightFogParams p;
    height_fog_params_default(&p);
    return p;
}

TEST(Fog, DefaultsAreTheDocumentedOnes) {
    const HeightFogParams p = fog_defaults();
    u32 bits;
    // The raw bits are compared because EXPECT_FLOAT_EQ would let a value a few representable
    // steps away pass.
    memcpy(&bits, &p.height_falloff, 4);
    EXPECT_EQ(bits, 0x3e0d787du);
    EXPECT_FLOAT_EQ(p.density, 0.0025f);
    EXPECT_FLOAT_EQ(p.max_distance, 5000.0f);
    EXPECT_FLOAT_EQ(p.volume_distance, 64.0f);
    EXPECT_FLOAT_EQ(p.slice_uniformity, 0.75f);
    EXPECT_FLOAT_EQ(p.max_opacity, 1.0f);
    EXPECT_FLOAT_EQ(p.albedo.r, 1.0f);
}

// One ray through the layer: it starts at height y0, climbs u units per unit travelled (negative
// goes down) and runs for s units. The reference is in f64 so that its own rounding stays well
// below the tolerance.
struct DepthCase {
    const char* what;
    f32 y0, u, s;
    f64 want;  // closed form for density 0.5, base 2, falloff 0.25
};

TEST(Fog, OpticalDepthMatchesTheClosedForms) {
    HeightFogParams p = fog_defaults();
    p.density = 0.5f;
    p.base_height = 2.0f;
    p.height_falloff = 0.25f;
    const f64 k = 0.25, rho = 0.5;
    // Density is rho at and below the base and falls by exp(-k * height) above it. The crossing
    // ray drops 0.5 per unit from y 4, so it meets the base at 2 after 4 units. The sloped part
    // gives (1 - exp(-0.5)) / 0.125 = 3.148, the flat part 4, and half their sum is 3.574.
    const DepthCase cases[] = {
        {"horizontal above the base", 6.0f, 0.0f, 10.0f, rho * exp(-k * 4.0) * 10.0},
        {"horizontal below the base", 1.0f, 0.0f, 7.0f, rho * 7.0},
        {"straight up from the base", 2.0f, 1.0f, 8.0f, rho * (1.0 - exp(-k * 8.0)) / k},
        {"straight down to the base", 10.0f, -1.0f, 8.0f, rho * (1.0 - exp(-k * 8.0)) / k},
        // Down at 30 degrees from y 4 over 8 units: 4 units of slope above the base (2 in y), 4 below.
        {"crossing the base", 4.0f, -0.5f, 8.0f, rho * (4.0 + (1.0 - exp(-k * 2.0)) / (k * 0.5))},
        {"a tiny rise uses the series", 3.0f, 1e-4f, 2.0f, rho * exp(-k) * 2.0 * (1.0 - 0.5 * k * 2e-4)},
        {"zero length", 3.0f, 0.3f, 0.0f, 0.0},
    };
    for (const DepthCase& c : cases) {
        const f32 got = height_fog_optical_depth(&p, c.y0, c.u, c.s);
        // The absolute term carries the zero-length case, where the relative one vanishes. The
        // tiny rise needs the tight bound: its exponent is only 5e-5, and 1 - exp of that in f32
        // would be off by around one part in a thousand.
        EXPECT_NEAR(got, c.want, 1e-5 + 1e-5 * c.want) << c.what;
    }
}

TEST(Fog, TransmittanceKeepsTheOpacityBoundAndTheStartDistance) {
    HeightFogParams p = fog_defaults();
    p.density = 1.0f;
    p.height_falloff = 0.0f;  // a constant density: exp(-(max - start))
    p.max_distance = 3.0f;
    p.start_distance = 1.0f;
    const vec3 level = {1.0f, 0.0f, 0.0f};
    EXPECT_NEAR(height_fog_transmittance_from(&p, 0.0f, level), expf(-2.0f), 1e-6f);
    // The floor is now 1 - 0.5 = 0.5, which wins over the exp(-2) = 0.135 that the fog alone would
    // leave.
    p.max_opacity = 0.5f;
    EXPECT_FLOAT_EQ(height_fog_transmittance_from(&p, 0.0f, level), 0.5f) << "never more opaque than max_opacity";
    // The length 3 - 10 is negative; used as it is, it would give exp(7), a transmittance above 1.
    p.start_distance = 10.0f;  // starts past the maximum: nothing accumulates
    EXPECT_FLOAT_EQ(height_fog_transmittance_from(&p, 0.0f, level), 1.0f);
}

TEST(Fog, PhaseFunctionIsIsotropicAtZeroAndNormalised) {
    // At g 0 the shape is 3 (1 + cos^2) / (16 pi): 1 / (4 pi) where cos^2 is 1/3.
    EXPECT_NEAR(height_fog_phase(0.0f, 0.57735027f), 0.07957747f, 1e-6f);
    for (f32 g : {0.0f, 0.4f, -0.6f, 0.9f}) {
        // The integral over the sphere, 2 pi int p(mu) dmu, is 1.
        f64 sum = 0.0;
        const u32 n = 20000;
        // Midpoint rule over the cosine from -1 to 1 with steps of 2 / 20000. The fine step
        // matters for g 0.9, whose forward peak is narrow.
        for (u32 i = 0; i < n; ++i) sum += height_fog_phase(g, -1.0f + 2.0f * ((f32)i + 0.5f) / (f32)n) * (2.0 / n);
        EXPECT_NEAR(sum * 2.0 * 3.14159265358979, 1.0, 2e-3) << "g " << g;
    }
    EXPECT_GT(height_fog_phase(0.7f, 1.0f), height_fog_phase(0.7f, -1.0f)) << "positive g scatters forward";
}

TEST(Fog, SliceMappingRoundTripsAndStaysFiniteWhenUniform) {
    for (f32 u : {0.0f, 0.75f, 1.0f}) {
        const HeightFogSlices s = height_fog_slices(0.1f, 1000.0f, 64.0f, u);
        if (u == 1.0f) {
            EXPECT_FLOAT_EQ(s.k, 0.001f);
        }
        // The grid ends at the near plane plus the volume distance, 0.1 + 64, not at the volume
        // distance itself.
        EXPECT_FLOAT_EQ(s.far_distance, 64.1f);
        for (f32 d : {0.1f, 1.0f, 20.0f, 64.1f}) {
            // encode turns a distance into t, about 0 at the near end and 1 at the far end. The
            // logarithm needs d above encode[2], also at the nearest distance, which the isfinite
            // check covers.
            const f32 t = log2f(d - s.encode[2]) * s.encode[1] + s.encode[0];
            ASSERT_TRUE(isfinite(t)) << u;
            EXPECT_GE(t, -1e-4f);
            EXPECT_LE(t, 1.0001f);
            // decode is the inverse of encode, so changing one without the other breaks this round
            // trip. The tolerance grows with distance: 0.0012 at 0.1, about 0.13 at 64.1.
            const f32 back = s.decode[0] * exp2f(t * s.decode[1]) + s.decode[2];
            EXPECT_NEAR(back, d, 2e-3f * d + 1e-3f) << "uniformity " << u;
        }
    }
    EXPECT_FLOAT_EQ(height_fog_slices(0.1f, 30.0f, 64.0f, 0.75f).far_distance, 30.0f) << "clamped to the far plane";
}

TEST(Fog, GridAndJitter) {
    u32 g[3];
    height_fog_grid(1920, 1080, 8, 128, g);
    EXPECT_EQ(g[0], 240u);
    EXPECT_EQ(g[1], 135u);
    EXPECT_EQ(g[2], 128u);
    height_fog_grid(1921, 1, 8, 64, g);
    EXPECT_EQ(g[0], 241u) << "partial tiles count";
    EXPECT_EQ(g[1], 1u);
    const u32 zeros[3][4] = {{0, 1080, 8, 64}, {1920, 1080, 8, 0}, {1920, 1080, 0, 64}};
    for (const auto& in : zeros) {
        // On the first pass g still holds 241, 1 and 64, so the call has to write the zeros itself
        // rather than return early.
        height_fog_grid(in[0], in[1], in[2], in[3], g);
        EXPECT_EQ(g[0] + g[1] + g[2], 0u) << "any zero: no grid";
    }
    f32 j[3];
    for (u32 frame : {0u, 1u, 5u}) {
        // The second argument switches the temporal offsets off; the result must then be the same
        // for every frame number.
        height_fog_jitter(frame, 1, j);
        EXPECT_EQ(j[0], 0.0f);
        EXPECT_EQ(j[1], 0.0f);
        EXPECT_EQ(j[2], 0.5f) << "temporal off: the froxel centre";
    }
    // Seven offsets on a hexagon of radius 0.34109 (and its centre), slices (j + 0.5) / 7 once each.
    f32 z_sum = 0.0f;
    for (u32 frame = 0; frame < 7; ++frame) {
        // Starting at 14, a multiple of 7, also checks that the sequence repeats. Frame 0 is the
        // hexagon's centre and has no radius to compare.
        height_fog_jitter(frame + 14, 0, j);
        const f32 radius = sqrtf(j[0] * j[0] + j[1] * j[1]);
        if (frame) {
            EXPECT_NEAR(radius, 0.34109f, 1e-4f) << frame;
        }
        z_sum += j[2];
    }
    // The seven slice offsets add up to (0 + 1 + ... + 6 + 3.5) / 7 = 3.5.
    EXPECT_NEAR(z_sum, 3.5f, 1e-5f);
    height_fog_jitter(1, 0, j);
    EXPECT_FLOAT_EQ(j[0], -0.3294593f);
    EXPECT_FLOAT_EQ(j[2], 0.21428572f);
}

TEST(Fog, ShadowTexelIsTwoOverTheFirstRowTimesTheWidth) {
    mat4 m = {};
    m.m[0] = 0.01f;  // first row (0.01, 0, 0): 200 world units across the cascade
    m.m[5] = m.m[10] = m.m[15] = 1.0f;
    EXPECT_FLOAT_EQ(height_fog_shadow_texel(&m, 1024.0f), 200.0f / 1024.0f);
    // A zero matrix has a first row of length 0; the expected result is 0 instead of a division by
    // zero.
    mat4 zero = {};
    EXPECT_EQ(height_fog_shadow_texel(&zero, 1024.0f), 0.0f);
}

TEST(Fog, FroxelBlockBlendsHistoryOnlyWithTemporalOnAndAValidHistory) {
    Camera cam;
    CameraDesc cd = {};
    cd.position = vec3{0.0f, 2.0f, 5.0f};
    camera_init(&cam, &cd);
    camera_update_matrices(&cam, 320, 180);
    RendererView view;
    renderer_view_from_camera(&view, &cam, &cam.proj, 320, 180, 0, nullptr);
    // Cleared by hand so that the first block meets all three conditions for blending; the cases
    // further down break them one at a time.
    view.history_reset = 0;
    view.origin[1] = 3;  // a rebased world: the base height is taken relative to the origin
    HeightFogParams p = fog_defaults();
    p.base_height = 5.0f;
    HeightFogVolume v = {};
    // The grid that 8-pixel tiles give at 320 x 180: 40 across, and 22.5 rounded up to 23.
    v.width = 40;
    v.height = 23;
    v.slices = 64;
    v.history_valid = 1;
    v.frame_counter = 8;
    const HeightFogSlices sl = height_fog_slices(view.near_plane, view.far_plane, p.volume_distance, p.slice_uniformity);
    FogFroxelParams b;
    height_fog_froxel_params(&b, &p, &view, &v, &sl);
    EXPECT_EQ(b.dims[3], 1u) << "temporal on, history valid, the view's history kept";
    EXPECT_FLOAT_EQ(b.jitter[0], -0.3294593f) << "frame 8 takes offset 8 mod 7 = 1";
    EXPECT_FLOAT_EQ(b.prev_encode[3], 0.85714287f);
    EXPECT_FLOAT_EQ(b.decode[3], 64.0f);
    // The base height 5 less the origin's 3.
    EXPECT_FLOAT_EQ(b.base_height, 2.0f);
    EXPECT_EQ(b.dims[0], 40u);
    EXPECT_EQ(b.dims[2], 64u);
    EXPECT_FLOAT_EQ(b.depth_a, cam.proj.m[10]);
    EXPECT_FLOAT_EQ(b.depth_b, cam.proj.m[14]);
    struct Case {
        const char* what;
        b32 temporal_off, history_valid, view_reset;
    };
    // Each row breaks exactly one condition and leaves the other two met, so a check that ignored
    // one of them would fail on its own row.
    const Case off[] = {{"temporal off", 1, 1, 0}, {"no history yet", 0, 0, 0}, {"a camera cut", 0, 1, 1}};
    for (const Case& c : off) {
        v.temporal_off = c.temporal_off;
        v.history_valid = c.history_valid;
        view.history_reset = c.view_reset;
        height_fog_froxel_params(&b, &p, &view, &v, &sl);
        EXPECT_EQ(b.dims[3], 0u) << c.what;
        // Only switching temporal off has to centre the samples as well; the other two rows check
        // the history flag alone.
        if (c.temporal_off) {
            EXPECT_EQ(b.jitter[0], 0.0f);
            EXPECT_EQ(b.jitter[1], 0.0f);
            EXPECT_EQ(b.jitter[2], 0.5f);
        }
    }
}

TEST(Fog, BlocksCarryTheirMode) {
    RendererFogDesc f = {};
    f.mode = RENDERER_FOG_EXP2;
    f.color = ColorF32{1.0f, 0.5f, 0.0f, 0.25f};
    f.density = 0.2f;
    f.start = 3.0f;
    f.end = 9.0f;
    const QvFogInput a = fog_input_from_desc(&f);
    // The literal pins the number behind RENDERER_FOG_EXP2, so reordering the modes fails here.
    EXPECT_EQ(a.mode, 3u);
    EXPECT_FLOAT_EQ(a.color[0], 1.0f);
    // sRGB 0.5 becomes ((0.5 + 0.055) / 1.055)^2.4 = 0.214. Red could not show the conversion,
    // since 1 maps to 1.
    EXPECT_NEAR(a.color[1], 0.2140411f, 1e-6f) << "linearised";
    EXPECT_FLOAT_EQ(a.density, 0.2f);
    EXPECT_FLOAT_EQ(a.start, 3.0f);
    EXPECT_FLOAT_EQ(a.end, 9.0f);
    EXPECT_EQ(a.volume, 0u);

    const HeightFogParams p = fog_defaults();
    const QvFogInput h = fog_input_from_height(&p, vec3{0.0f, 0.0f, -1.0f});
    EXPECT_EQ(h.mode, RENDERER_FOG_HEIGHT);
    EXPECT_EQ(h.volume, 0u);
    EXPECT_FLOAT_EQ(h.height_falloff, p.height_falloff);
    EXPECT_FLOAT_EQ(h.max_distance, 5000.0f);
    // The distance fog's end stays 0 in a height fog block, where max_distance carries the limit.
    EXPECT_FLOAT_EQ(h.end, 0.0f);
}

}  // namespace
