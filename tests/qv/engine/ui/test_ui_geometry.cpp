// UI element declaration, command geometry, quad decorations and paint records: the CPU side of
// the UI system, without a device.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "tests/support/lane_context.h"

namespace {

// Feeds hand-built declarations, render commands and gradients to the UI geometry and paint
// functions and compares the numbers that come back. Declarations pass through ui_decl_to_layout,
// commands through ui_cmd_transform, and shadows and paints end as quad instances or paint records
// that are read from plain memory. A UISystem filled in by hand carries the shared state, so a
// test sets just the fields its calls need. Tests that convert declarations open a TestLaneScope
// and clear the current layout context before the first conversion.
Lyt_RenderCommand rect_command(f32 x, f32 y, f32 w, f32 h) {
    Lyt_RenderCommand c = {};
    c.boundingBox = Lyt_BoundingBox{x, y, w, h};
    c.commandType = LYT_RENDER_COMMAND_TYPE_RECTANGLE;
    c.transform = Lyt_Transform2D{1, 0, 0, 1, 0, 0};
    c.opacity = 1;
    return c;
}

// Fills all four slots whatever n is: positions 0.1 to 0.4, reds 10 to 40. A slot beyond
// stop_count therefore holds distinct data, which would show up if it were read by mistake.
UIGradient stops(u32 n) {
    UIGradient g = {};
    g.kind = 1;
    g.stop_count = n;
    for (u32 i = 0; i < 4; ++i) g.stops[i] = UIGradientStop{0.1f * (f32)(i + 1), 10.0f * (f32)(i + 1), 0, 0, 255};
    return g;
}

TEST(UIGeometry, CornerRadiiAreFittedToTheBox) {
    struct Case {
        f32 radius, width, height, ratio, expected;
    } cases[] = {
        {40, 50, 50, 1, 25},    // adjacent corners never overlap
        {30, 100, 40, 1, 20},   // the height limits f to 40 / 60
        {10, 100, 100, 2, 20},  // fits: only the pixel ratio applies
        {0, 10, 10, 1, 0},
    };
    // The radii shrink by one factor, the smallest of 1 and side / (sum of the two radii on it),
    // and are then multiplied by the ratio. For 40 on 50x50 that is 50 / 80 = 0.625, giving 25.
    // The zero row guards the division: a NaN would fail the comparison.
    for (const Case& c : cases) {
        const f32 in[4] = {c.radius, c.radius, c.radius, c.radius};
        f32 out[4];
        ui_fit_corner_radii(out, in, 1.0f, c.width, c.height, c.ratio);
        for (f32 v : out) EXPECT_FLOAT_EQ(v, c.expected) << c.radius << " on " << c.width << "x" << c.height;
    }
}

TEST(UIGeometry, ShadowMarginCountsOnlyOuterShadows) {
    UIElementExt e = {};
    e.layer_count = 2;
    // The spread of -3 counts as 0 in the expected sum, so a negative spread does not reduce the
    // margin.
    e.layers[0] = UIShadowLayer{{0, 0, 0, 255}, -6, 2, 4, -3, 0};
    e.layers[1] = UIShadowLayer{{0, 0, 0, 255}, 50, 50, 50, 50, 1};  // inset: inside the box
    EXPECT_FLOAT_EQ(ui_box_shadow_outset(&e, 1.0f), 14.0f);  // 6 + 0 + 6 + 2
    // The layer data stays in the array, so this shows that layer_count alone decides what is
    // read.
    e.layer_count = 0;
    EXPECT_FLOAT_EQ(ui_box_shadow_outset(&e, 1.0f), 0.0f);
}

TEST(UIGeometry, ShadowQuadFields) {
    TestLaneScope lane;
    UISystem ui = {};
    // There is one slot and no initialiser: the quad index must be 0, and the fields checked below
    // have to be written by the call itself.
    UIQuadInstance staging[1];
    ui.quad_staging = staging;
    ui.pixel_ratio = 2;
    ui.clip_index = 3;
    Lyt_RenderCommand cmd = rect_command(10, 20, 30, 40);
    const UICmdTransform t = ui_cmd_transform(&cmd);
    UIElementExt e = {};
    e.border_left = 1;
    const UIShadowLayer s = {{255, 0, 0, 255}, 4, -2, 8, 3, 0};
    const f32 radii[4] = {5, 5, 5, 5};
    ui_quad_box_shadow(&ui, 0, &cmd, &t, ui_element_rect(&cmd, &t), radii, &e, &s);
    EXPECT_FLOAT_EQ(staging[0].shadow_blur, 8.0f);  // blur x scale x ratio x 0.5
    EXPECT_FLOAT_EQ(staging[0].shadow_spread, 6.0f);
    EXPECT_FLOAT_EQ(staging[0].shadow_offset[0], 8.0f);
    EXPECT_FLOAT_EQ(staging[0].shadow_offset[1], -4.0f);
    // One float packs the clip index together with the kind of quad, so a change to either alters
    // this number.
    EXPECT_FLOAT_EQ(staging[0].mode, 13.0f);  // clip 3, drop shadow
    // Sizes leave in device pixels: width 30, radius 5 and border 1 all double at ratio 2, while
    // the colour goes from 0..255 to 0..1.
    EXPECT_FLOAT_EQ(staging[0].rect[2], 60.0f);
    EXPECT_FLOAT_EQ(staging[0].radii[0], 10.0f);
    EXPECT_FLOAT_EQ(staging[0].border[0], 2.0f);
    EXPECT_FLOAT_EQ(staging[0].color[0], 1.0f);
}

TEST(UIGeometry, DeclarationToLayout) {
    TestLaneScope lane;
    Lyt_SetCurrentContext(nullptr);  // frame memory from the lane
    UIElementDecl d = {};
    d.layout.sizing.width = Lyt_SizingAxis{{0.5f}, 300, LYT_SIZING_PERCENT};
    // The count exceeds the eight points that are kept, so it must be cut to 8 before copying.
    // Reading 7 from the last offset shows that the eighth point still got through.
    d.clip_polygon.count = 12;
    for (u32 i = 0; i < 8; ++i) d.clip_polygon.points[i] = UIClipPoint{(f32)i, 0, 0, (f32)i};
    Lyt_ElementDeclaration out;
    ui_decl_to_layout(&out, &d);
    EXPECT_FLOAT_EQ(out.layout.sizing.width.percent, 0.5f);
    // A percent axis drops its maximum: 300 goes in and 0 comes out.
    EXPECT_FLOAT_EQ(out.layout.sizing.width.max, 0.0f);
    ASSERT_NE(out.clipPath, nullptr);
    EXPECT_EQ(out.clipPath->count, 8u);
    EXPECT_FLOAT_EQ(out.clipPath->offsets[7].y, 7.0f);
    EXPECT_EQ(out.userData, nullptr);  // nothing extended

    // Two points enclose no area, so no path is made. Since out is reused, the call must also
    // overwrite the pointer from the first conversion.
    d.clip_polygon.count = 2;
    ui_decl_to_layout(&out, &d);
    EXPECT_EQ(out.clipPath, nullptr);
}

TEST(UIGeometry, ShadowOnlyElementGetsAPayloadAndAVisibleRectangle) {
    TestLaneScope lane;
    Lyt_SetCurrentContext(nullptr);  // frame memory from the lane
    UIElementDecl d = {};
    d.shadows[0] = UIBoxShadow{{0, 0, 0, 128}, 0, 4, 8, 0, 0};
    d.shadows[2] = UIBoxShadow{{0, 0, 0, 128}, 0, 4, 8, 0, 0};  // after an empty slot 2: not taken
    Lyt_ElementDeclaration out;
    ui_decl_to_layout(&out, &d);
    ASSERT_NE(out.userData, nullptr);
    const UIElementExt* e = (const UIElementExt*)out.userData;
    EXPECT_EQ(e->tag, UI_EXT_TAG);
    EXPECT_EQ(e->layer_count, 1u);
    EXPECT_TRUE(e->shadow_only);
    // -1 means that no command has painted the element yet; ui_prepare_element_paints later stores
    // the command index here.
    EXPECT_EQ(e->painted_command, -1);
    EXPECT_FLOAT_EQ(out.backgroundColor.a, 1.0f);  // so that a rectangle carries the payload
    // The payload keeps the declared alpha of 0. The alpha of 1 above exists in the layout colour
    // alone, so the two must not be confused when drawing.
    EXPECT_FLOAT_EQ(e->state_color[3], 0.0f);

    UIElementDecl only_param = {};
    only_param.ext_param = 2;
    ui_decl_to_layout(&out, &only_param);
    ASSERT_NE(out.userData, nullptr);
    EXPECT_FLOAT_EQ(out.backgroundColor.a, 0.0f);  // ext_param alone keeps the colour
}

TEST(UIGeometry, TransformDecomposition) {
    TestLaneScope lane;
    Lyt_SetCurrentContext(nullptr);  // frame memory from the lane
    UIElementDecl d = {};
    d.transform.enabled = 1;
    d.transform.rotation = 90;
    Lyt_ElementDeclaration out;
    ui_decl_to_layout(&out, &d);
    Lyt_RenderCommand cmd = rect_command(0, 0, 10, 10);
    const Lyt_Matrix2x2 m = out.transform.matrix;
    // The matrix comes from the layout and the translation 5, 7 is added by hand. At 90 degrees a,
    // b, c, d are 0, 1, -1, 0, so (a, b) is the x axis and (c, d) the y axis.
    cmd.transform = Lyt_Transform2D{m.a, m.b, m.c, m.d, 5, 7};
    UICmdTransform t = ui_cmd_transform(&cmd);
    EXPECT_TRUE(t.valid);
    EXPECT_TRUE(t.rotated);
    EXPECT_NEAR(t.x_axis[0], 0, 1e-6);
    EXPECT_NEAR(t.x_axis[1], 1, 1e-6);
    EXPECT_NEAR(t.y_axis[0], -1, 1e-6);
    EXPECT_NEAR(t.y_axis[1], 0, 1e-6);
    EXPECT_NEAR(t.scale_x, 1, 1e-6);
    EXPECT_NEAR(t.scale_y, 1, 1e-6);
    // A point of the decomposed rectangle lands where the full transform puts it.
    const f32 axes[4] = {t.x_axis[0], t.x_axis[1], t.y_axis[0], t.y_axis[1]};
    // The offset is added before the axes are applied, so it is measured in the rotated frame: 5,
    // 7 becomes 7, -5. Point (3, 4) moves to (10, -1) and then turns to (1, 10), the same as -4 +
    // 5 and 3 + 7.
    const Lyt_Vector2 p = ui_matrix_apply(axes, 3 * t.scale_x + t.offset_x, 4 * t.scale_y + t.offset_y);
    const Lyt_Vector2 want = Lyt__TransformPoint(cmd.transform, Lyt_Vector2{3, 4});
    EXPECT_NEAR(p.x, want.x, 1e-4);
    EXPECT_NEAR(p.y, want.y, 1e-4);

    // The x column has no length, so its direction cannot be recovered while the y column still
    // implies a rotation. With all four values zero there is no rotation to lose, and the result
    // stays valid with scale 0.
    cmd.transform = Lyt_Transform2D{0, 0, -1, 0, 0, 0};  // zero scale with a rotation
    EXPECT_FALSE(ui_cmd_transform(&cmd).valid);
    cmd.transform = Lyt_Transform2D{0, 0, 0, 0, 0, 0};  // zero scale alone
    t = ui_cmd_transform(&cmd);
    EXPECT_TRUE(t.valid);
    EXPECT_FLOAT_EQ(t.scale_x, 0);

    d.transform.rotation = 0;
    // The tangent has no bound at 90 degrees and changes sign beyond it, so the angle is held at
    // 89.9 and skewClamped reports that. The tangent there is about 573, hence the wider
    // tolerance.
    d.transform.skew_x = 95;
    ui_decl_to_layout(&out, &d);
    EXPECT_TRUE(out.skewClamped);
    EXPECT_NEAR(out.transform.matrix.c, tanf(89.9f * 0.017453294f), 1e-2);
}

TEST(UIGeometry, RectangleHelpers) {
    const Lyt_BoundingBox a = {0, 0, 10, 10}, b = {10, 0, 5, 5}, c = {5, 5, 10, 10};
    EXPECT_FALSE(ui_rect_overlaps(a, b));  // touching edges
    EXPECT_TRUE(ui_rect_overlaps(a, c));
    const Lyt_BoundingBox i = ui_rect_intersect(a, c);
    EXPECT_FLOAT_EQ(i.x, 5);
    EXPECT_FLOAT_EQ(i.width, 5);
    // The raw width would be min(10, 21) - max(0, 20) = -10; disjoint boxes must give zero, not a
    // negative size.
    const Lyt_BoundingBox none = ui_rect_intersect(a, Lyt_BoundingBox{20, 20, 1, 1});
    EXPECT_FLOAT_EQ(none.width, 0);
    EXPECT_FLOAT_EQ(none.height, 0);
}

TEST(UIPaint, GradientRecords) {
    UIGradient one = stops(1);
    UIPaintRecord p = ui_paint_from_gradient(&one, 2.0f);
    // A single stop is repeated into all four colour and position slots. Slot 1 must read 10 / 255
    // even though stops() put 20 there, while the stored count remains 1.
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(p.g[i][0], 10.0f / 255.0f);
        EXPECT_FLOAT_EQ(p.g[4][i], 0.1f);
    }
    EXPECT_FLOAT_EQ(p.g[6][2], 1.0f);

    // Asks for more stops than the array holds, so the count must be limited to 4 with the fourth
    // colour intact.
    UIGradient six = stops(6);
    six.stop_values[3] = 5;
    six.flag = 1;
    six.mode = 2;
    p = ui_paint_from_gradient(&six, 2.0f);
    EXPECT_FLOAT_EQ(p.g[3][0], 40.0f / 255.0f);
    EXPECT_FLOAT_EQ(p.g[6][2], 4.0f);
    EXPECT_FLOAT_EQ(p.g[6][3], 5.0f);   // flag + 2 x mode
    EXPECT_FLOAT_EQ(p.g[5][3], 10.0f);  // per-stop value x scale
    EXPECT_FLOAT_EQ(p.g[7][0], 0.5f);   // no centre

    UIGradient a = stops(2);
    // Alpha outside 0..255 is clamped to 0..1 in the record.
    a.stops[0].a = 300;
    a.stops[1].a = -5;
    p = ui_paint_from_gradient(&a, 1.0f);
    EXPECT_FLOAT_EQ(p.g[0][3], 1.0f);
    EXPECT_FLOAT_EQ(p.g[1][3], 0.0f);
}

// Gives a test an empty record list backed by its own arena. The list points at an allocator
// inside ui, so ui must stay in place and not be copied while records are in use.
struct PaintFixture : testing::Test {
    TestLaneScope lane;
    UISystem ui = {};
    void SetUp() override {
        ui.pixel_ratio = 1;
        // The order matters: the allocator needs the arena, and the list needs the allocator
        // before its first record is added. Destroying the arena in TearDown releases the records
        // too.
        ui.paint_arena = arena_create_raw(QV_MB(4), 0);
        arena_allocator(&ui.paint_allocator, ui.paint_arena);
        ui.paint_records.allocator = &ui.paint_allocator;
    }
    void TearDown() override { arena_destroy(ui.paint_arena); }
    // The two indices start at -1 because 0 is a usable command index and a usable backdrop job.
    UIElementExt ext() {
        UIElementExt e = {};
        e.tag = UI_EXT_TAG;
        e.painted_command = -1;
        e.backdrop_job = -1;
        return e;
    }
};

TEST_F(PaintFixture, BackdropAndGradientGiveTwoRecords) {
    Lyt_RenderCommand cmd = rect_command(0, 0, 100, 50);
    UIElementExt e = ext();
    e.gradient = stops(2);
    e.backdrop_job = 0;
    e.backdrop_strength = 0.75f;
    ui_prepare_element_paints(&ui, &cmd, 7, &e);
    ASSERT_EQ(ui.paint_records.length, 2u);
    // Bit 4 marks the backdrop and bit 1 the gradient; background layers use bit 2. The backdrop
    // record comes first, as its strength in record 0 shows, and the fallback in
    // ui_quad_apply_paint relies on that order.
    EXPECT_EQ(e.paint_flags, 5u);
    EXPECT_EQ(e.paint_first, 0u);
    EXPECT_EQ(e.painted_command, 7);
    EXPECT_FLOAT_EQ(ui.paint_records.items[0].g[6][0], 3.0f);
    EXPECT_FLOAT_EQ(ui.paint_records.items[0].g[6][1], 0.75f);
}

TEST_F(PaintFixture, BackgroundLayerTilesAndRepeatCodes) {
    Lyt_RenderCommand cmd = rect_command(0, 0, 300, 150);
    UIBackgroundLayerList list = {};
    list.count = 6;  // at most four are used
    const u32 repeats[4] = {0, 1, 2, 3};
    for (u32 i = 0; i < 4; ++i) {
        list.layers[i].gradient = stops(2);
        list.layers[i].size_x = 100;
        list.layers[i].size_y = 50;
        list.layers[i].position_x = 0.5f;
        list.layers[i].position_y = 0.5f;
        list.layers[i].repeat = repeats[i];
    }
    UIElementExt e = ext();
    e.background_layers = &list;
    ui_prepare_element_paints(&ui, &cmd, 0, &e);
    ASSERT_EQ(ui.paint_records.length, 4u);
    EXPECT_EQ(e.paint_flags, 2u);
    EXPECT_EQ(e.paint_layer_count, 4u);
    // The stored code is (repeat + 3) % 4, so a repeat of 0 becomes 3 and the others move down by
    // one.
    const f32 codes[4] = {3, 0, 1, 2};
    for (u32 i = 0; i < 4; ++i) {
        const UIPaintRecord& r = ui.paint_records.items[i];
        EXPECT_FLOAT_EQ(r.g[7][3], codes[i]) << "repeat " << repeats[i];
        // The position is a share of the free space, not of the box: (300 - 100) x 0.5 = 100 and
        // (150 - 50) x 0.5 = 50. The tile size follows in the last two values.
        EXPECT_FLOAT_EQ(r.g[8][0], 100.0f);
        EXPECT_FLOAT_EQ(r.g[8][1], 50.0f);
        EXPECT_FLOAT_EQ(r.g[8][2], 100.0f);
        EXPECT_FLOAT_EQ(r.g[8][3], 50.0f);
    }
}

TEST_F(PaintFixture, LayerOfSizeZeroTilesTheInnerArea) {
    Lyt_RenderCommand cmd = rect_command(0, 0, 300, 150);
    UIBackgroundLayerList list = {};
    list.count = 2;
    list.layers[0].gradient = stops(2);
    list.layers[1].gradient = {};  // kind 0: no record
    UIElementExt e = ext();
    e.border_left = e.border_right = 10;
    e.background_layers = &list;
    ui_prepare_element_paints(&ui, &cmd, 0, &e);
    ASSERT_EQ(ui.paint_records.length, 1u);
    EXPECT_FLOAT_EQ(ui.paint_records.items[0].g[8][0], 10.0f);  // after the left border
    // 300 - 10 - 10 = 280; the height stays 150 because the top and bottom borders are zero.
    EXPECT_FLOAT_EQ(ui.paint_records.items[0].g[8][2], 280.0f);
    EXPECT_FLOAT_EQ(ui.paint_records.items[0].g[8][3], 150.0f);
}

TEST_F(PaintFixture, FailedBackdropDrawsTheNextRecordOrTheColour) {
    UIQuadInstance staging[1] = {};
    ui.quad_staging = staging;
    ui.paints_on = 1;
    ui.paint_base = 10;
    UIElementExt e = ext();
    e.paint_flags = 5;
    e.paint_first = 2;
    e.state_color[3] = 255;
    ui_quad_apply_paint(&ui, 0, &e, 0.5f);
    EXPECT_FLOAT_EQ(staging[0].paint_flags, 1.0f);
    // Base 10 plus first 2 is the backdrop record at 12, so the gradient is the one after it. Bit
    // 4 is dropped from the flags to match.
    EXPECT_FLOAT_EQ(staging[0].paint_index, 13.0f);
    EXPECT_FLOAT_EQ(staging[0].opacity, 0.5f);

    // Clears the slot so that the zeros expected below cannot be left over from the first call.
    UIQuadInstance plain = {};
    staging[0] = plain;
    // No other record is left to fall back to, so no paint is selected and the opacity of 0.5
    // passed in does not reach the quad.
    e.paint_flags = 4;  // a backdrop alone
    ui_quad_apply_paint(&ui, 0, &e, 0.5f);
    EXPECT_FLOAT_EQ(staging[0].paint_flags, 0.0f);
    EXPECT_FLOAT_EQ(staging[0].opacity, 0.0f);
}

TEST(UIPaint, LinearColour) {
    EXPECT_FLOAT_EQ(ui_srgb_to_linear(255), 1.0f);
    EXPECT_FLOAT_EQ(ui_srgb_to_linear(0), 0.0f);
    // 10 / 255 is about 0.039, just below the sRGB threshold of 0.04045, so the straight segment
    // applies; 128 lies on the power curve.
    EXPECT_NEAR(ui_srgb_to_linear(10), (10.0f / 255.0f) / 12.92f, 1e-7);
    EXPECT_NEAR(ui_srgb_to_linear(128), 0.2158605f, 1e-5);
}

}  // namespace
