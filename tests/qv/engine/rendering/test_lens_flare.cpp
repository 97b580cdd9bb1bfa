// Lens flare on the CPU: the defaults, the element limit, where a source falls and how it fades
// toward the screen edge, which slots the occlusion pass resets and what the draw block carries.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/features/lens_flare.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Each test takes the default parameters, changes a few fields, calls one lens flare function and
// checks the returned or filled struct, with no GPU device involved. Projection runs through an
// identity matrix, so a position's x and y are already its place on the screen, and later through
// a matrix with w = -z, to bring in directions. Parameters and projected slots then meet in the
// draw block, which packs both into rows of four numbers. Expected values are worked out by hand,
// so a change of formula, clamp or packing order shows up here.
LensFlareParams flare_defaults() {
    LensFlareParams p;
    lens_flare_params_default(&p);
    return p;
}

// With this matrix and w 1 the perspective division changes nothing: a source at (0.0, 1.45, 0.25)
// lands at ndc (0.0, 1.45) with depth 0.25.
mat4 identity() {
    mat4 m = {};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

TEST(LensFlare, DefaultsDrawNothingUntilElementsAreSet) {
    const LensFlareParams p = flare_defaults();
    EXPECT_FLOAT_EQ(p.intensity, 1.0f);
    EXPECT_FLOAT_EQ(p.occlusion_radius, 0.018f);
    EXPECT_FLOAT_EQ(p.edge_fade_start, 1.1f);
    EXPECT_FLOAT_EQ(p.edge_fade_end, 1.8f);
    EXPECT_EQ(p.element_count, 0u);
    EXPECT_EQ(p.sun_disabled, 0u);
    EXPECT_EQ(p.allow_off_screen, 0u);
}

TEST(LensFlare, ElementsPastTheLimitAreClampedAndLogged) {
    // The out struct starts uninitialised, so the count read from it below can only come from the
    // copy.
    LensFlareParams p = flare_defaults(), out;
    p.element_count = 40;
    TestLogCapture log;
    lens_flare_copy_params(&out, &p);
    EXPECT_EQ(log.only(LOG_ERROR, "features"), "lens flare: 40 elements, the limit is 32");
    EXPECT_EQ(out.element_count, 32u);
    p.element_count = 32;
    // Without the clear the first message would still be in the capture and the check for an empty
    // log would fail.
    log.clear();
    lens_flare_copy_params(&out, &p);
    EXPECT_TRUE(log.text().empty()) << "32 is allowed";
}

TEST(LensFlare, SourcesFadeTowardTheScreenEdge) {
    const mat4 m = identity();
    // The channels differ on purpose, so a mixed-up or unscaled channel shows: a fade of 0.5 must
    // give 1.0 in the first and 0.25 in the third.
    const f32 white[3] = {2.0f, 1.0f, 0.5f};
    struct Case {
        const char* what;
        f32 x, y;
        b32 allow_off_screen;
        f32 fade_start, fade_end;
        b32 visible;
        f32 fade;
    };
    // The fade runs from 1 at fade_start to 0 at fade_end. At 1.45 between 1.1 and 1.8 it is (1.8
    // - 1.45) / 0.7 = 0.5. The rows with an empty or reversed range expect the same results as 1.1
    // to 1.8, which also avoids dividing by a range of zero.
    const Case cases[] = {
        {"centre", 0.0f, 0.0f, 0, 1.1f, 1.8f, 1, 1.0f},
        {"just past the edge, kept off screen: full strength", 1.05f, 0.0f, 1, 1.1f, 1.8f, 1, 1.0f},
        {"just past the edge: its disc is off the screen", 1.05f, 0.0f, 0, 1.1f, 1.8f, 0, 0.0f},
        {"halfway through the fade", 0.0f, 1.45f, 1, 1.1f, 1.8f, 1, 0.5f},
        {"at the fade's end", 1.8f, 0.0f, 1, 1.1f, 1.8f, 0, 0.0f},
        {"beyond it", -2.5f, 0.3f, 1, 1.1f, 1.8f, 0, 0.0f},
        {"an empty fade range uses 1.1 to 1.8", 0.0f, 1.45f, 1, 1.3f, 1.3f, 1, 0.5f},
        {"a reversed range too", 1.8f, 0.0f, 1, 2.0f, 1.0f, 0, 0.0f},
        {"inside with the disc over the edge", 0.0f, 0.97f, 0, 1.1f, 1.8f, 1, 1.0f},
    };
    for (const Case& c : cases) {
        LensFlareParams p = flare_defaults();
        p.allow_off_screen = c.allow_off_screen;
        p.edge_fade_start = c.fade_start;
        p.edge_fade_end = c.fade_end;
        const LensFlareSlot s = lens_flare_project(&p, &m, vec4{c.x, c.y, 0.25f, 1.0f}, white, 160, 90);
        EXPECT_EQ(s.visible, c.visible) << c.what;
        // Only the visible flag is checked for a hidden slot; its other fields are no part of this
        // test.
        if (!c.visible) continue;
        EXPECT_FLOAT_EQ(s.ndc[0], c.x) << c.what;
        EXPECT_FLOAT_EQ(s.ndc[1], c.y) << c.what;
        EXPECT_NEAR(s.color[0], 2.0f * c.fade, 1e-5f) << c.what;
        EXPECT_NEAR(s.color[2], 0.5f * c.fade, 1e-5f) << c.what;
        EXPECT_FLOAT_EQ(s.depth, 0.25f) << c.what << ": a point keeps its depth";
    }
    LensFlareParams p = flare_defaults();
    const LensFlareSlot sun = lens_flare_project(&p, &m, vec4{0.2f, 0.1f, 0.5f, 0.0f}, white, 160, 90);
    EXPECT_FALSE(sun.visible) << "a direction has w 0: nothing behind it to divide by";
    // This matrix gives a direction a usable w: z -1 becomes w 1 and the source lands at (0.2,
    // 0.1), while z +1 becomes w -1, which is behind the camera.
    mat4 toward = identity();
    toward.m[15] = 0.0f;
    toward.m[11] = -1.0f;  // w = -z: a direction ahead (z -1) projects
    const LensFlareSlot ahead = lens_flare_project(&p, &toward, vec4{0.2f, 0.1f, -1.0f, 0.0f}, white, 160, 90);
    ASSERT_TRUE(ahead.visible);
    // Here z / w would be -1, so the expected 0 shows that a direction gets a fixed depth and not
    // the divided one.
    EXPECT_EQ(ahead.depth, 0.0f) << "the sun lies at the far plane";
    // The position is the centre of the screen, where a coloured source is visible, so only the
    // colour can hide this one.
    const f32 black[3] = {0.0f, 0.0f, 0.0f};
    EXPECT_FALSE(lens_flare_project(&p, &m, vec4{0, 0, 0, 1}, black, 160, 90).visible) << "no colour, no slot";
    const LensFlareSlot behind = lens_flare_project(&p, &toward, vec4{0.0f, 0.0f, 1.0f, 0.0f}, white, 160, 90);
    EXPECT_FALSE(behind.visible);
}

TEST(LensFlare, ResetMaskKeepsStateOnlyAcrossConsecutiveFrames) {
    struct Case {
        const char* what;
        b32 history_valid;
        u32 prev_frame, frame, visible, prev_visible, want;
    };
    // With valid history and frame = prev_frame + 1 the mask is visible without prev_visible: 0x7
    // & ~0x5 = 0x2. In the other rows every bit is set, even for slots that are not visible. The
    // last row has consecutive frames, so there the history flag alone forces the reset.
    const Case cases[] = {
        {"the next frame: only the newly visible", 1, 10, 11, 0x7u, 0x5u, 0x2u},
        {"the next frame, nothing new", 1, 10, 11, 0x1u, 0x1u, 0x0u},
        {"a skipped frame resets all", 1, 10, 12, 0x1u, 0x1u, 0xFFFFFFFFu},
        {"the first frame resets all", 0, 0, 1, 0x1u, 0x0u, 0xFFFFFFFFu},
        {"after a camera cut", 0, 10, 11, 0x1u, 0x1u, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lens_flare_reset_mask(c.history_valid, c.prev_frame, c.frame, c.visible, c.prev_visible), c.want)
            << c.what;
}

TEST(LensFlare, DrawBlockCarriesTheElements) {
    LensFlareParams p = flare_defaults();
    // The four elements below cover one shape each, and each mixes ordinary values with some that
    // the fill must clamp, replace or ignore.
    p.element_count = 4;
    LensFlareElement& circle = p.elements[0];
    circle.shape = LENS_FLARE_SHAPE_CIRCLE;
    circle.color = ColorF32{1.0f, 0.5f, 0.0f, 1.0f};
    circle.intensity = 2.0f;
    circle.rim = 0.5f;
    circle.size = 0.2f;
    circle.aspect = 0.0f;  // counts as 1
    circle.rotation = 90.0f;
    circle.falloff = 1.0f;
    circle.edge_offset = 2.0f;
    LensFlareElement& polygon = p.elements[1];
    polygon.shape = LENS_FLARE_SHAPE_POLYGON;
    polygon.sides = 2;  // too few: a hexagon
    polygon.roundness = 3.0f;
    polygon.intensity = -1.0f;  // no negative light
    polygon.auto_rotate = 1;
    polygon.falloff = -1.0f;
    LensFlareElement& streak = p.elements[2];
    streak.shape = LENS_FLARE_SHAPE_STREAK;
    streak.thickness = 0.1f;
    streak.streak_falloff = 3.0f;
    streak.size = 0.5f;
    streak.aspect = 4.0f;
    LensFlareElement& ring = p.elements[3];
    ring.shape = LENS_FLARE_SHAPE_RING;
    ring.thickness = 0.2f;
    ring.rim = 1.0f;  // only circles have a rim
    // The second slot gets a colour but stays not visible, to show that the fill goes by the flag
    // and leaves no old colour in the block.
    LensFlareSlot slots[2] = {};
    slots[0].visible = 1;
    slots[0].color[0] = 3.0f;
    slots[1].color[0] = 5.0f;  // not visible: no colour
    LensFlareDrawBlock b;
    lens_flare_fill_draw(&b, &p, slots, 2, 16.0f / 9.0f);
    EXPECT_FLOAT_EQ(b.source_color[0][0], 3.0f);
    EXPECT_FLOAT_EQ(b.source_color[1][0], 0.0f);
    EXPECT_FLOAT_EQ(b.elem_color[0][0], 2.0f);
    // The sRGB value 0.5 decodes to about 0.214 and is then doubled to 0.428. Multiplying before
    // decoding would give 1.0 instead.
    EXPECT_NEAR(b.elem_color[0][1], 0.2140411f * 2.0f, 1e-5f) << "linear colour x intensity";
    EXPECT_NEAR(b.elem_color[0][3], 1.5707963f, 1e-5f) << "rotation in radians";
    EXPECT_FLOAT_EQ(b.elem_place[0][1], 0.2f);
    EXPECT_FLOAT_EQ(b.elem_place[0][3], 1.1f) << "a circle with a rim is drawn larger";
    EXPECT_FLOAT_EQ(b.elem_shape[0][0], 0.999f);
    // These are the two ends of the falloff range: 1 gives exp(0) = 1, and the polygon's -1,
    // raised to 0, gives exp(4), about 54.6.
    EXPECT_FLOAT_EQ(b.elem_shape[0][1], 1.0f) << "falloff 1: exp(0)";
    // The third shape number depends on the kind: rim for a circle, roundness for a polygon,
    // thickness for a streak or ring. The fourth holds the sides of a polygon or the falloff of a
    // streak.
    EXPECT_FLOAT_EQ(b.elem_shape[0][2], 0.5f);
    EXPECT_FLOAT_EQ(b.elem_color[1][0], 0.0f);
    EXPECT_FLOAT_EQ(b.elem_shape[1][1], expf(4.0f)) << "falloff clamped to 0";
    EXPECT_FLOAT_EQ(b.elem_shape[1][2], 1.0f) << "roundness clamped";
    EXPECT_FLOAT_EQ(b.elem_shape[1][3], 6.0f);
    EXPECT_EQ(b.elem_kind[1][0], (u32)LENS_FLARE_SHAPE_POLYGON);
    EXPECT_EQ(b.elem_kind[1][1], 1u);
    // Aspect stretches the first extent only: 0.5 x 4 = 2.0, while the second stays 0.5. The
    // circle's aspect of 0 counts as 1, which keeps its extent at 0.2.
    EXPECT_FLOAT_EQ(b.elem_place[2][1], 2.0f);
    EXPECT_FLOAT_EQ(b.elem_place[2][2], 0.5f);
    EXPECT_FLOAT_EQ(b.elem_shape[2][2], 0.1f);
    EXPECT_FLOAT_EQ(b.elem_shape[2][3], 3.0f);
    EXPECT_FLOAT_EQ(b.elem_place[3][3], 1.0f);
    EXPECT_FLOAT_EQ(b.elem_shape[3][2], 0.2f);
    EXPECT_FLOAT_EQ(b.screen[0], 16.0f / 9.0f);
    // The last two numbers are the slot count and the element count handed to the fill.
    EXPECT_FLOAT_EQ(b.screen[2], 2.0f);
    EXPECT_FLOAT_EQ(b.screen[3], 4.0f);
}

TEST(LensFlare, TargetIsTheRenderSizeOverTheDownsample) {
    u32 w, h;
    lens_flare_target_size(1920, 1080, 2, &w, &h);
    EXPECT_EQ(w, 960u);
    EXPECT_EQ(h, 540u);
    // Whole-number division would give 0 for 3 / 4 and for 2 / 4; each side is kept at 1 or more,
    // since a target cannot have an empty side.
    lens_flare_target_size(3, 2, 4, &w, &h);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 1u);
}

}  // namespace
