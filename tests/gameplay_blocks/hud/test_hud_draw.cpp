// HUD message drawing (declared elements, animation values, emphasis and lines) and the HUD
// geometry functions.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "gameplay_blocks/src/gameplay/hud/hud_messages.h"
#include "tests/qv/engine/ui/ui_test_system.h"

namespace {

// Message states are written straight into a channel and checked through the layout commands that
// hud_msg_draw leaves behind. HudDraw holds the styles; set fills channel 0, draw runs one UI
// frame and flattens the commands into Cmd values, and texts and by_id pick from that list. No
// tick runs in between, so a test sees exactly the state and t it wrote. The curve and geometry
// tests need no fixture and compare plain functions with numbers worked by hand.
struct Cmd {
    u32 id;
    std::string text;
    f32 font_size;
    f32 x, y;
    f32 opacity;
    f32 scale;
};

struct HudDraw : UITestSystem {
    HudMessages hud = {};
    HudMsgStyle style = {};
    void SetUp() override {
        UITestSystem::SetUp();
        style.title_style.font_size = 20;
        style.title_style.color[3] = 255;
        style.body_style.font_size = 10;
        style.emphasis_style.font_size = 30;
        style.background = ColorF32{10, 10, 10, 255};
        style.anchor_x = 0.5f;
    }
    // Writes state, t and a zeroed description, so nothing from an earlier message survives; hold
    // time and queue are left alone. The body is copied by its length, so callers keep it within
    // the field's storage.
    void set(u32 state, f32 t, const char* title, const char* body = "", u32 kind = 0) {
        HudMsgChannel& ch = hud.channels[0];
        ch.state = state;
        ch.t = t;
        ch.current = HudMsgDesc{};
        string256_set_cstr(&ch.current.title, title);
        ch.current.body.len = (u32)strlen(body);
        memcpy(ch.current.body.value, body, ch.current.body.len);
        ch.current.kind = kind;
    }
    // The command list is complete only after ui_finish_layout. Texts are copied into strings, so
    // a result stays valid when the test draws again.
    std::vector<Cmd> draw() {
        ui_begin_frame(ui, &in, 1.0f / 60.0f);
        hud_msg_draw(&hud, ui, 0, &style);
        ui_finish_layout(ui);
        std::vector<Cmd> out;
        for (i32 i = 0; i < ui->command_count; ++i) {
            const Lyt_RenderCommand& c = ui->commands[i];
            // A font size of 0 marks a command that is not text, which is what texts() filters on.
            // The first element of the transform stands for the scale.
            Cmd m = {c.id, "", 0, c.boundingBox.x, c.boundingBox.y, c.opacity, c.transform.m0};
            if (c.commandType == LYT_RENDER_COMMAND_TYPE_TEXT) {
                // The characters come with a length, so the copy does not look for a terminator.
                m.text.assign(c.renderData.text.stringContents.chars, (size_t)c.renderData.text.stringContents.length);
                m.font_size = c.renderData.text.fontSize;
            }
            out.push_back(m);
        }
        return out;
    }
    static std::vector<Cmd> texts(const std::vector<Cmd>& cmds) {
        std::vector<Cmd> t;
        for (const Cmd& c : cmds)
            if (c.font_size > 0) t.push_back(c);
        return t;
    }
    // Returns the first match as a pointer into cmds. Assigning a new draw to that vector
    // invalidates it, so tests look the element up again after each draw.
    static const Cmd* by_id(const std::vector<Cmd>& cmds, Lyt_ElementId id) {
        for (const Cmd& c : cmds)
            if (c.id == id.id) return &c;
        return nullptr;
    }
};

TEST(HudCurves, EaseAndPopValues) {
    // Half way through the time the curve is already 80% done, so an exit at t 0.5 keeps only
    // about 20% of the opacity.
    EXPECT_NEAR(hud_ease(0.5f), 0.8024f, 0.001f);
    EXPECT_NEAR(1 - hud_ease(0.5f), 0.1976f, 0.001f);
    EXPECT_EQ(hud_ease(0), 0.0f);
    // Input past the end is held at exactly 1, so overshooting time cannot overshoot the value.
    EXPECT_EQ(hud_ease(1.5f), 1.0f);
    f32 peak = 0, at = 0;
    // Scans in steps of 0.01, which is why the position of the peak gets a wider tolerance than
    // its height.
    for (int i = 1; i < 100; ++i) {
        const f32 v = hud_pop((f32)i / 100);
        if (v > peak) peak = v, at = (f32)i / 100;
    }
    EXPECT_NEAR(peak, 1.059f, 0.003f);
    EXPECT_NEAR(at, 0.65f, 0.05f);
    // A pop that starts at scale 0.6 peaks at 0.6 + 0.4 * 1.059 = 1.0236.
    EXPECT_NEAR(0.6f + 0.4f * peak, 1.024f, 0.002f);
}

TEST_F(HudDraw, OpacityScaleAndOffsetFollowTheAnimation) {
    set(HUD_MSG_IN, 0.5f, "fade");
    const Lyt_ElementId root = ui_idi("HudMsg", 0);
    auto cmds = draw();
    ASSERT_NE(by_id(cmds, root), nullptr);
    EXPECT_NEAR(by_id(cmds, root)->opacity, 0.80f, 0.005f);
    set(HUD_MSG_OUT, 0.5f, "fade");
    cmds = draw();
    // The exit runs t upwards as the entry does and shows 1 - hud_ease(t), here 1 - 0.8024.
    EXPECT_NEAR(by_id(cmds, root)->opacity, 0.20f, 0.005f);
    // Pop: the scale passes above 1 while the opacity stays at most 1.
    style.anim = HUD_MSG_ANIM_POP;
    style.pop_scale = 0.6f;
    set(HUD_MSG_IN, 0.65f, "pop");
    cmds = draw();
    // The scale goes from pop_scale to 1 along the pop curve, so any curve value above 1 takes it
    // past full size.
    EXPECT_NEAR(by_id(cmds, root)->scale, 0.6f + 0.4f * hud_pop(0.65f), 1e-4f);
    EXPECT_GT(by_id(cmds, root)->scale, 1.02f);
    EXPECT_LE(by_id(cmds, root)->opacity, 1.0f);
    // Idle or at t 0: nothing.
    style.anim = HUD_MSG_ANIM_SLIDE;
    set(HUD_MSG_IN, 0.0f, "none");
    EXPECT_TRUE(draw().empty());
    set(HUD_MSG_IDLE, 1.0f, "none");
    EXPECT_TRUE(draw().empty());
}

TEST_F(HudDraw, EmphasisSplitsALineIntoPieces) {
    set(HUD_MSG_HOLD, 1.0f, "knock *OUT* now");
    auto t = texts(draw());
    // The asterisks are dropped and the spaces stay with the outer pieces, so the joined pieces
    // still read as the sentence.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].text, "knock ");
    EXPECT_EQ(t[1].text, "OUT");
    EXPECT_EQ(t[1].font_size, 30.0f);
    EXPECT_EQ(t[2].text, " now");
    EXPECT_EQ(t[2].font_size, 20.0f);
    // Two asterisks only: an empty row, no text.
    set(HUD_MSG_HOLD, 1.0f, "**");
    auto cmds = draw();
    EXPECT_TRUE(texts(cmds).empty());
    // Without an emphasis size the asterisks still go and every piece keeps the line's style.
    style.emphasis_style.font_size = 0;
    // Upper case applies to plain and emphasised pieces alike.
    style.title_upper = 1;
    set(HUD_MSG_HOLD, 1.0f, "a *b*");
    t = texts(draw());
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].text, "A ");
    EXPECT_EQ(t[1].text, "B");
    EXPECT_EQ(t[1].font_size, 20.0f);
}

TEST_F(HudDraw, TitleLinesStackAndBodyLinesStandSideBySide) {
    style.body_gap = 6;
    set(HUD_MSG_HOLD, 1.0f, "one\ntwo", "left\nright");
    auto t = texts(draw());
    // Title commands come before body commands, so indices 0 and 1 are the title lines and 2 and 3
    // the body lines.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_GT(t[1].y, t[0].y);      // the second title line below the first
    EXPECT_GT(t[2].y, t[1].y);      // the body below the title
    EXPECT_EQ(t[3].y, t[2].y);      // body lines in one row
    EXPECT_GT(t[3].x, t[2].x);
    EXPECT_EQ(t[2].font_size, 10.0f);
    // A kind's own body style replaces the default; an unset title style falls back.
    style.kind_styles[2].body.font_size = 14;
    set(HUD_MSG_HOLD, 1.0f, "one", "b", 2);
    t = texts(draw());
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].font_size, 20.0f);
    EXPECT_EQ(t[1].font_size, 14.0f);
}

TEST(HudGeometry, CompassMarkers) {
    // A strip 200 wide showing 1 radian to each side, with falloff power 2 and no edge fade.
    const HudCompassStrip strip = {200, 1.0f, 2, 0};
    f32 x = -1, a = -1;
    ASSERT_TRUE(hud_compass_marker(&strip, 0.3f, 0.3f, &x, &a));
    EXPECT_FLOAT_EQ(x, 100.0f);
    EXPECT_FLOAT_EQ(a, 1.0f);
    // x = 100 + 0.5 * 100 = 150 and alpha = (1 - 0.5)^2 = 0.25.
    ASSERT_TRUE(hud_compass_marker(&strip, 0.5f, 0, &x, &a));
    EXPECT_FLOAT_EQ(a, 0.25f);  // falloff 2 at half the half angle
    EXPECT_FLOAT_EQ(x, 150.0f);
    x = -1;
    // A marker exactly at the half angle already counts as outside.
    EXPECT_FALSE(hud_compass_marker(&strip, 1.0f, 0, &x, &a));
    EXPECT_EQ(x, -1.0f);  // nothing written
    // A full turn wraps back to the centre of the strip.
    ASSERT_TRUE(hud_compass_marker(&strip, 2 * 3.14159265f, 0, &x, &a));
    EXPECT_NEAR(x, 100.0f, 1e-3f);
    // An angle this large is taken as 0 instead of being wrapped: wrapping would leave about
    // -0.715 radians and put x near 28. NaN below ends up at the centre in the same way.
    ASSERT_TRUE(hud_compass_marker(&strip, 2000000.0f, 0, &x, &a));
    EXPECT_FLOAT_EQ(x, 100.0f);
    ASSERT_TRUE(hud_compass_marker(&strip, NAN, 0, &x, &a));
    EXPECT_FLOAT_EQ(x, 100.0f);
    const HudCompassStrip faded = {200, 1.0f, 1, 0.25f};
    ASSERT_TRUE(hud_compass_marker(&faded, 0.8f, 0, &x, &a));  // x 180: inside the right fade
    // The falloff gives 1 - 0.8 = 0.2. The marker is 20 of 200 from the right edge, a share of
    // 0.1, so the fade of 0.25 multiplies by 0.4 and alpha is 0.08.
    EXPECT_NEAR(a, 0.2f * (0.1f / 0.25f), 1e-5f);
    // Bearing 0 points along negative y and grows towards positive x.
    EXPECT_NEAR(hud_bearing(vec2{0, 0}, vec2{0, -1}), 0.0f, 1e-6f);
    EXPECT_NEAR(hud_bearing(vec2{0, 0}, vec2{1, 0}), 1.5707963f, 1e-6f);
}

TEST(HudGeometry, MinimapFitAndSegments) {
    HudMinimap map = {};
    map.scale = 1;
    map.half_width = map.half_height = 50;
    HudMinimapMarker m;
    // The last argument asks for clamping. Without it a point outside keeps its true position and
    // is only flagged.
    hud_minimap_marker(&m, &map, vec2{100, 0}, 0);
    EXPECT_EQ(m.inside, 0u);
    EXPECT_EQ(m.x, 100.0f);
    hud_minimap_marker(&m, &map, vec2{100, 0}, 1);
    EXPECT_EQ(m.clamped, 1u);
    EXPECT_FLOAT_EQ(m.x, 50.0f);
    EXPECT_EQ(m.angle, 0.0f);
    // Shape 1 tests against an ellipse: (30/50)^2 + (40/50)^2 = 0.36 + 0.64 = 1, and the edge
    // itself counts as inside.
    map.shape = 1;
    hud_minimap_marker(&m, &map, vec2{30, 40}, 0);
    EXPECT_EQ(m.inside, 1u);  // radius 50 on the ellipse's edge
    // The point turns against the map's rotation, so a quarter turn takes (10, 0) to (0, -10).
    map.rotate = 1;
    map.rotation = 1.5707963f;
    hud_minimap_marker(&m, &map, vec2{10, 0}, 0);
    EXPECT_NEAR(m.x, 0.0f, 1e-5f);
    EXPECT_NEAR(m.y, -10.0f, 1e-5f);

    const vec2 pts[2] = {{0, 0}, {10, 5}};
    HudFit fit;
    // A margin of 0.1 on each side leaves 80 of 100. The larger extent, 10, sets the scale to 8; x
    // then starts at 10, and y, only 40 high, is centred from 30.
    hud_fit_points(&fit, pts, 2, 100, 0.1f);
    EXPECT_FLOAT_EQ(fit.scale, 8.0f);
    EXPECT_FLOAT_EQ(fit.offset_x, 10.0f);
    EXPECT_FLOAT_EQ(fit.offset_y, 30.0f);
    // A single point has no extent, so 0.001 is used to avoid a division by zero and the point
    // lands in the centre.
    hud_fit_points(&fit, pts, 1, 100, 0.1f);
    EXPECT_FLOAT_EQ(fit.scale, 80.0f / 0.001f);
    EXPECT_FLOAT_EQ(fit.offset_x, 50.0f);

    // A segment of zero length is measured as a point.
    EXPECT_FLOAT_EQ(hud_segment_distance(vec2{3, 4}, vec2{0, 0}, vec2{0, 0}), 5.0f);
    EXPECT_FLOAT_EQ(hud_segment_distance(vec2{5, 2}, vec2{0, 0}, vec2{10, 0}), 2.0f);
    // The projection falls beyond the end, so the distance is to the end point: (3, 4) gives 5.
    EXPECT_FLOAT_EQ(hud_segment_distance(vec2{13, 4}, vec2{0, 0}, vec2{10, 0}), 5.0f);
}

TEST(HudGeometry, OutlineValuesMatchTheDistanceToTheLine) {
    TestLaneScope lane;
    const u32 n = 32;
    const vec2 line[2] = {{0, 16}, {32, 16}};
    const HudFit identity = {1, 0, 0};
    std::vector<u16> v(n * n);
    // Each value is the distance from a texel centre divided by the range, scaled to 16 bits and
    // rounded. Row 15 has its centre at 15.5, so 0.5 / 8 gives 4096; distances beyond 8 saturate.
    hud_outline_sdf_values(v.data(), line, 2, 0, &identity, n, 8.0f);
    // Row 15 and 16 centres lie half a texel off the line; row 0 is far away.
    for (u32 x = 0; x < n; ++x) {
        EXPECT_EQ(v[15 * n + x], (u16)(0.5f / 8.0f * 65535.0f + 0.5f)) << x;
        EXPECT_EQ(v[0 * n + x], 65535u) << x;
    }
    EXPECT_EQ(v[18 * n + 4], (u16)(2.5f / 8.0f * 65535.0f + 0.5f));
    // One point: no segment, everything at the range.
    hud_outline_sdf_values(v.data(), line, 1, 0, &identity, n, 8.0f);
    for (u16 x : v) ASSERT_EQ(x, 65535u);
    // Closed: the segment back from the last point counts.
    const vec2 tri[3] = {{4, 4}, {28, 4}, {4, 28}};
    hud_outline_sdf_values(v.data(), tri, 3, 1, &identity, n, 4.0f);
    // The centre (5.5, 16.5) is 1.5 from x = 4 but about 7.07 from the slanted edge. Without the
    // closing segment the nearest edge is therefore beyond the range of 4, as the open case below
    // shows.
    EXPECT_EQ(v[16 * n + 5], (u16)(1.5f / 4.0f * 65535.0f + 0.5f));  // beside the closing edge x = 4
    hud_outline_sdf_values(v.data(), tri, 3, 0, &identity, n, 4.0f);
    EXPECT_EQ(v[16 * n + 5], 65535u);
}

}  // namespace
