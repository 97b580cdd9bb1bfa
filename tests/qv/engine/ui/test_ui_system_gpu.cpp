// The UI system on lavapipe: creation, frame storage and instance buffers, the frame protocol,
// the renderer feature, and quads drawn into a render target and read back.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/input.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/ui/ui.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/support/message_text.h"
#include "tests/qv/engine/ui/ui_gpu_fixture.h"
#include "tests/support/test_arena.h"

using namespace ui_gpu_test;

namespace {

TEST_F(UISystemGpu, CreationDefaults) {
    UIInitDesc d = ui_init_desc_defaults(nullptr);
    EXPECT_EQ(d.max_fonts, 32u);
    EXPECT_EQ(d.max_quad_instances, 32768u);
    EXPECT_EQ(d.initial_quad_instances, 8192u);
    EXPECT_EQ(d.initial_glyphs, 1024u);
    EXPECT_EQ(d.font_page_budget, 25165824u);
    UIInitDesc small = {};
    small.initial_glyphs = 4096;
    small.max_glyphs = 2048;
    // A start size above the ceiling is lowered to it, 4096 to 2048. The system made from this
    // descriptor below must then start with 2048 glyphs.
    EXPECT_EQ(ui_init_desc_defaults(&small).initial_glyphs, 2048u);

    // No descriptor and no asset system: a working system, the window's size, no font.
    UISystem* bare = ui_create(nullptr, nullptr);
    // Both arguments may be null: the system is ready all the same, without a font and without a
    // render target.
    EXPECT_TRUE(bare->ready);
    EXPECT_EQ(ui_default_font(bare), 0u);
    ASSERT_NE(ui_font_cache_dir(bare), nullptr);
    const std::string dir = ui_font_cache_dir(bare);
    EXPECT_EQ(dir.substr(0, qv_test_local_data_dir().size()), qv_test_local_data_dir());
    // "/fontcache" is 10 characters long, hence the length of the tail compared.
    EXPECT_EQ(dir.substr(dir.size() - 10), "/fontcache");
    EXPECT_EQ(bare->quads.capacity, 8192u);
    EXPECT_EQ(bare->glyphs.capacity, 1024u);
    EXPECT_EQ(bare->render_target.id, 0u);

    UISystem* ui = make(small);
    EXPECT_EQ(ui_font_cache_dir(ui), nullptr);  // "" turns font caches off
    EXPECT_EQ(ui->glyphs.capacity, 2048u);
    EXPECT_EQ(ui->width, N);  // the target's pixels, ratio 1
    EXPECT_EQ(ui->height, N);
    EXPECT_FLOAT_EQ(ui->pixel_ratio, 1.0f);
}

TEST_F(UISystemGpu, FrameStorage) {
    UISystem* ui = make();
    // A system made current earlier would serve the first strdup. With none current there is no
    // frame storage, and the caller's own pointer comes back.
    Lyt_SetCurrentContext(nullptr);
    const char text[] = "abc";
    EXPECT_EQ(ui_frame_strdup(text, 3), text);  // no system current
    EXPECT_EQ(ui_frame_strdup(nullptr, 3), nullptr);
    gpu_begin_frame();
    ui_begin_frame(ui, nullptr, 0);
    EXPECT_EQ(ui_current(), ui);
    // No terminator on purpose: the copy may read only the 3 bytes asked for and has to add the
    // zero itself.
    const char unterminated[4] = {'x', 'y', 'z', 'w'};
    const char* copy = ui_frame_strdup(unterminated, 3);
    EXPECT_NE(copy, unterminated);
    EXPECT_STREQ(copy, "xyz");
    // A request for zero bytes still gives a usable pointer with the 16-byte alignment.
    void* p = ui_frame_alloc(0);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 16, 0u);
    ui_finish_layout(ui);
    ui_render(ui);
    gpu_end_frame();
}

// Growth is asked for in this frame and done in a later one. The pending size is the larger of
// twice the capacity and the capacity plus all the glyphs refused so far, which is why the order
// and sizes of the three reserves matter.
TEST_F(UISystemGpu, GlyphBufferGrowthTargets) {
    UISystem* ui = make();
    LogCapture log;
    gpu_begin_frame();
    ui_buffers_frame_check(ui);
    // 1024 glyphs of 64 bytes fill the buffer to its last byte, so each reserve after this
    // overflows by its whole size.
    std::vector<u8> full(1024 * 64);
    gpu_append_buffer(ui->glyphs.buffer, full.data(), (u32)full.size());
    // A result of 1 means the batch is dropped; each such call adds one to dropped_glyph_batches.
    EXPECT_EQ(ui_glyph_reserve(ui, 40 * 64), 1u);
    EXPECT_EQ(ui_glyph_reserve(ui, 60 * 64), 1u);
    EXPECT_EQ(ui->glyphs.pending, 2048u);  // overflow 100: twice the capacity
    // Two batches have been refused by now, but only the first warned.
    EXPECT_EQ(log.count(LOG_WARN, "glyph buffer full"), 1);
    EXPECT_TRUE(log.has(LOG_WARN, "ui", qv_test_msg(UI_MSG_GLYPH_BUFFER_FULL, 1024u, 32768u)));
    // 40 + 60 + 2900 = 3000 glyphs refused; 1024 + 3000 = 4024 now beats 2048.
    EXPECT_EQ(ui_glyph_reserve(ui, 2900 * 64), 1u);
    EXPECT_EQ(ui->glyphs.pending, 4024u);  // overflow 3000 in all: capacity + overflow
    EXPECT_EQ(ui->dropped_glyph_batches, 3u);
    gpu_end_frame();

    // Grown at the next frame check; the frame check of a later GPU frame does it.
    gpu_begin_frame();
    ui_buffers_frame_check(ui);
    EXPECT_EQ(ui->glyphs.capacity, 4024u);
    EXPECT_EQ(ui->glyphs.pending, 0u);
    EXPECT_TRUE(log.has(LOG_INFO, "ui", qv_test_msg(UI_MSG_GREW, "glyph", 4024u)));
    gpu_end_frame();

    UIInitDesc capped = {};
    // The ceiling equals the default start size, so the buffer has no room to grow: the batch is
    // still refused, but nothing becomes pending.
    capped.max_glyphs = 1024;
    UISystem* at_ceiling = make(capped);
    gpu_begin_frame();
    ui_buffers_frame_check(at_ceiling);
    EXPECT_EQ(ui_glyph_reserve(at_ceiling, 2000 * 64), 1u);
    EXPECT_EQ(at_ceiling->glyphs.pending, 0u);
    gpu_end_frame();
}

// One quad more than the initial 8192 makes the batch miss the buffer. The first frame loses it
// and asks for growth, the second draws it.
TEST_F(UISystemGpu, QuadBufferFullDropsABatchAndGrows) {
    UIInitDesc d = {};
    // Room for the 8193 cells and their parent in the layout, so that the quad buffer is the limit
    // that is met.
    d.max_elements = 16384;
    UISystem* ui = make(d);
    auto declare = [] {
        UIElementDecl row = {};
        row.layout.sizing.width = grow();
        row.layout.sizing.height = grow();
        row.layout.layoutDirection = LYT_LEFT_TO_RIGHT_WRAP;
        element(row, [] {
            UIElementDecl cell = {};
            // At a quarter pixel 256 cells fit across the 64 pixel target. The 8193 wrap into 33
            // rows, 8.25 pixels high, and all of them lie on the target.
            cell.layout.sizing.width = fixed(0.25f);
            cell.layout.sizing.height = fixed(0.25f);
            cell.background = Lyt_Color{255, 255, 255, 255};
            for (u32 i = 0; i < 8193; ++i) element(cell);
        });
    };
    LogCapture log;
    frame(ui, declare);
    EXPECT_EQ(log.count(LOG_WARN, UI_MSG_STAGING_OVERFLOW), 1);
    EXPECT_TRUE(log.has(LOG_WARN, "ui", qv_test_msg(UI_MSG_QUAD_BUFFER_FULL, 8192u, 32768u)));
    EXPECT_EQ(ui->dropped_quad_batches, 1u);
    // Twice the capacity, 16384, beats 8192 plus the one quad too many.
    EXPECT_EQ(ui->quads.pending, 16384u);
    frame(ui, declare);
    EXPECT_EQ(ui->quads.capacity, 16384u);
    // The count is still that of the first frame: the buffer had grown before this one drew.
    EXPECT_EQ(ui->dropped_quad_batches, 1u);
    EXPECT_EQ(ui->peak_quads, 8193u);
}

TEST_F(UISystemGpu, FinishLayoutRunsOnceAndAnUndrawnFrameDoesNotStick) {
    UISystem* ui = make();
    gpu_begin_frame();
    ui_begin_frame(ui, nullptr, 0);
    UIElementDecl d = box(0, 0, 10, 10);
    d.background = Lyt_Color{255, 0, 0, 255};
    element(d);
    ui_finish_layout(ui);
    const Lyt_RenderCommand* first = ui->commands;
    const i32 count = ui->command_count;
    // The arena's fill level is compared as well, since a second layout could give equal commands
    // and still use up frame memory.
    const u64 used = arena_used(ui->frame_arena);
    ui_finish_layout(ui);
    EXPECT_EQ(ui->commands, first);
    EXPECT_EQ(ui->command_count, count);
    EXPECT_EQ(arena_used(ui->frame_arena), used);
    gpu_end_frame();

    // Never drawn: the next frame lays out its own elements all the same.
    gpu_begin_frame();
    ui_begin_frame(ui, nullptr, 0);
    element(d);
    element(box(20, 20, 5, 5));
    UIElementDecl e = box(30, 30, 5, 5);
    e.background = Lyt_Color{0, 255, 0, 255};
    element(e);
    ui_finish_layout(ui);
    // Two commands from three elements: the middle box has no paint and yields none. A count left
    // over from the undrawn frame would show here too.
    EXPECT_EQ(ui->command_count, 2);
    ui_render(ui);
    gpu_end_frame();
}

// The same element is declared in two frames, and the warning must come from the first only.
TEST_F(UISystemGpu, SkewClampWarnsOncePerElement) {
    UISystem* ui = make();
    LogCapture log;
    for (u32 f = 0; f < 2; ++f) {
        gpu_begin_frame();
        ui_begin_frame(ui, nullptr, 0);
        UIElementDecl d = box(0, 0, 10, 10);
        // The id gives the warning its name and is the same in both frames, so the element can be
        // recognised again.
        d.id = ui_element_id("skewed");
        d.transform.enabled = 1;
        // Beyond the limit of 89.9 degrees. The tangent a skew is made from grows without bound
        // towards 90.
        d.transform.skew_x = 95;
        element(d);
        ui_finish_layout(ui);
        ui_render(ui);
        gpu_end_frame();
    }
    EXPECT_EQ(log.count(LOG_WARN, "declares a skew"), 1);
    EXPECT_TRUE(log.has(LOG_WARN, "ui", qv_test_msg(UI_MSG_SKEW_CLAMPED, "skewed", 89.9f))) << log.text();
}

// Follows one system through attaching, a refused rival of the same name, a frame drawn by the
// overlay record, and detaching. The registry is released last, when nothing is attached to it.
TEST_F(UISystemGpu, RendererFeature) {
    UISystem* ui = make();
    TestArena arena;
    RendererFeatureRegistry reg;
    renderer_feature_registry_init(&reg, nullptr, &arena.allocator, 0);
    const RendererFeatureHandle h = ui_system_attach_to_renderer(ui, &reg);
    // 0 is the value for no feature, so a successful attach must give something else.
    ASSERT_NE(h, 0u);
    EXPECT_EQ(renderer_find_feature(&reg, "ui"), h);
    const RendererFeatureSlot* slot = renderer_feature_slot(&reg, h);
    EXPECT_EQ(slot->order, 1000);
    EXPECT_EQ(slot->record[RENDERER_PHASE_OVERLAY], ui_overlay_record);
    EXPECT_EQ(slot->record[RENDERER_PHASE_BEFORE_SHADOWS], ui_before_shadows_record);
    EXPECT_FALSE(ui_has_text_shadow_jobs(ui));

    {
        // A second "ui" is refused; the system stays attached to the first.
        LogCapture quiet;
        // The inner block ends its log capture before the next one starts, so the refusal's
        // message does not mix with the checks below. The refused system must keep feature 0, or
        // it would take itself for attached.
        UISystem* other = make();
        EXPECT_EQ(ui_system_attach_to_renderer(other, &reg), 0u);
        EXPECT_EQ(other->feature, 0u);
    }

    // Attached: ui_end_frame refuses to draw but finishes the layout.
    gpu_begin_frame();
    ui_begin_frame(ui, nullptr, 0);
    UIElementDecl d = box(0, 0, 10, 10);
    d.background = Lyt_Color{255, 0, 0, 255};
    element(d);
    LogCapture log;
    // The return value 0 means that nothing was drawn. The layout is finished nevertheless, so
    // that the overlay record can still draw this frame.
    EXPECT_EQ(ui_end_frame(ui), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "ui", UI_MSG_END_FRAME_ATTACHED));
    EXPECT_TRUE(ui->layout_finished);
    GpuPassDesc pass = {};
    pass.render_target = rt;
    gpu_begin_pass(&pass);
    // The record draws into whichever pass is open, so the test opens one itself, and it then
    // resets the frame: layout_finished is off again.
    ui_overlay_record(nullptr, nullptr, ui);
    EXPECT_FALSE(ui->layout_finished);
    EXPECT_EQ(ui->render_mode, (u32)UI_RENDER_PLAIN);
    gpu_end_pass();
    gpu_end_frame();

    ui_system_detach_from_renderer(ui, &reg);
    EXPECT_EQ(ui->feature, 0u);
    EXPECT_EQ(renderer_find_feature(&reg, "ui"), 0u);
    renderer_feature_registry_release(&reg);
}

// Attached to a renderer, the UI draws at OVERLAY on top of the renderer's final pass.
TEST_F(UISystemGpu, DrawsInTheRenderersOverlay) {
    UISystem* ui = make();
    RendererInitDesc rd = {};
    // The renderer writes to the fixture's own target, so the pixels can be read back as in the
    // other tests.
    rd.output_target = rt.id;
    rd.output_width = rd.output_height = N;
    rd.max_submesh_instances = 64;
    rd.arena_reserve = QV_MB(16);
    Renderer* r = renderer_init(&rd);
    ASSERT_NE(ui_system_attach_to_renderer(ui, &r->features), 0u);
    gpu_begin_frame();
    ui_begin_frame(ui, nullptr, 0);
    UIElementDecl d = box(0, 0, 10, 10);
    d.background = Lyt_Color{255, 0, 0, 255};
    element(d);
    ui_finish_layout(ui);
    RendererFrameDesc f = {};
    f.clear_color[2] = 1.0f;  // blue behind the UI
    f.clear_alpha = 1.0f;
    renderer_update(r, &f);
    EXPECT_FALSE(ui->layout_finished) << "the overlay record drew and reset the frame";
    // Queued in the same GPU frame, after the renderer has recorded its draws. The result is
    // fetched only once the GPU is idle.
    gpu_queue_render_target_read(rt, nullptr);
    gpu_end_frame();
    gpu_wait_idle();
    pixels.assign(N * N, Pixel{});
    u32 w = 0, h = 0;
    ASSERT_TRUE(gpu_get_render_target_read(rt, pixels.data(), &w, &h));
    // (5, 5) lies in the red box and (40, 40) outside it. The blue there shows that the UI drew
    // over the renderer's image without clearing it.
    EXPECT_TRUE(is(at(5, 5), 255, 0, 0)) << show(at(5, 5));
    EXPECT_TRUE(is(at(40, 40), 0, 0, 255)) << show(at(40, 40));
    // The registry is part of the renderer, so the detach has to come before renderer_destroy.
    ui_system_detach_from_renderer(ui, &r->features);
    renderer_destroy(r);
}

// The first render uses the frame up. A second call in the same pass must find nothing to draw, or
// translucent elements would blend twice.
TEST_F(UISystemGpu, RenderTwiceDrawsOnce) {
    UISystem* ui = make();
    gpu_begin_frame();
    ui_begin_frame(ui, nullptr, 0);
    UIElementDecl d = box(0, 0, 10, 10);
    d.background = Lyt_Color{255, 0, 0, 255};
    element(d);
    ui_finish_layout(ui);
    GpuPassDesc pass = {};
    pass.render_target = rt;
    gpu_begin_pass(&pass);
    ui_render(ui);
    EXPECT_EQ(ui->quads_this_frame, 1u);
    ui_render(ui);
    EXPECT_EQ(ui->quads_this_frame, 1u);
    gpu_end_pass();
    gpu_end_frame();
}

TEST_F(UISystemGpu, QuadColourAndRoundedCorners) {
    UISystem* ui = make();
    frame(ui, [] {
        UIElementDecl d = box(10, 10, 40, 40);
        d.background = Lyt_Color{255, 0, 0, 255};
        // A radius of half the side makes the box a circle around (30, 30). The centre of pixel
        // (11, 11) is about 26 away from that and stays black; that of (30, 11) is less than 20
        // away and is red.
        d.corner_radius = Lyt_CornerRadius{20, 20, 20, 20};
        element(d);
    });
    EXPECT_TRUE(is(at(30, 30), 255, 0, 0)) << show(at(30, 30));
    EXPECT_TRUE(is(at(2, 2), 0, 0, 0)) << show(at(2, 2));
    EXPECT_TRUE(is(at(11, 11), 0, 0, 0)) << "beyond the radius: " << show(at(11, 11));
    EXPECT_TRUE(is(at(30, 11), 255, 0, 0)) << show(at(30, 11));
}

// Plain boxes take the box-only pixel stage; it must shade exactly as the full quad stage does.
TEST_F(UISystemGpu, PlainBoxesShadeAsTheFullQuadStage) {
    UISystem* ui = make();
    // The comparison needs the box-only stage to exist; without it both frames could run through
    // the same stage and agree trivially.
    ASSERT_EQ(gpu_pipeline_status(ui->pipe_quad_box), GPU_PIPELINE_READY);
    auto declare = [] {
        // Fractional positions, four different radii, translucent colours and overlaps bring in
        // smoothed edges and blending, where two stages would differ first. Odd boxes also get a
        // border of uneven widths.
        for (u32 i = 0; i < 6; ++i) {
            UIElementDecl d = box(3.5f + 7.25f * (f32)i, 2.0f + 5.5f * (f32)i, 22.5f, 17.0f);
            d.background = Lyt_Color{(f32)(40 * i), 200, (f32)(255 - 30 * i), (f32)(120 + 20 * i)};
            d.corner_radius = Lyt_CornerRadius{(f32)i, 9, 2.5f, (f32)(2 * i)};
            if (i % 2) {
                d.border.color = Lyt_Color{255, 255, 0, 200};
                d.border.left = (u16)i;
                d.border.top = 2;
                d.border.right = d.border.bottom = 1;
            }
            element(d);
        }
    };
    frame(ui, declare);
    // A copy, because the next frame() reads back into pixels again.
    const std::vector<Pixel> box_stage = pixels;
    ui->pipe_quad_box = GpuPipeline{};  // every batch through the full stage
    frame(ui, declare);
    u32 lit = 0, differ = 0;
    for (u32 i = 0; i < N * N; ++i) {
        lit += pixels[i].r || pixels[i].g || pixels[i].b;
        differ += memcmp(&pixels[i], &box_stage[i], sizeof(Pixel)) != 0;
    }
    // Two empty images would also be equal, so the scene must have lit enough pixels.
    EXPECT_GT(lit, 1000u);
    EXPECT_EQ(differ, 0u);
}

// Gradient-painted boxes (linear and radial, with borders and radii) shade through their own
// stage exactly as through the full one, boxes whose gradients are all linear through theirs, and a
// batch that mixes them with plain boxes takes the full stage. Boxes without borders whose linear
// gradients each fade one colour take a stage of their own, which shades them as the full one does
// (the colour converted once instead of per pixel: within 1/255).
TEST_F(UISystemGpu, GradientBoxesShadeAsTheFullQuadStage) {
    // Four rounds draw one scene each, first through the full stage and then with the special
    // stages back in place, and compare the two images.
    UISystem* ui = make();
    ASSERT_EQ(gpu_pipeline_status(ui->pipe_quad_gradient), GPU_PIPELINE_READY);
    ASSERT_EQ(gpu_pipeline_status(ui->pipe_quad_linear), GPU_PIPELINE_READY);
    ASSERT_EQ(gpu_pipeline_status(ui->pipe_quad_fade), GPU_PIPELINE_READY);
    // The lambda captures these by reference, so setting them changes what the next frame
    // declares. Round 0 mixes linear and radial, 1 adds a plain box, 2 is linear only and 3 has
    // one colour per gradient.
    b32 with_plain = 0, linear_only = 0, fades = 0;
    auto declare = [&] {
        for (u32 i = 0; i < 4; ++i) {
            UIElementDecl d = box(3.5f + 11.25f * (f32)i, 2.0f + 9.5f * (f32)i, 26.5f, 21.0f);
            d.corner_radius = Lyt_CornerRadius{(f32)i, 7, 2.5f, (f32)(3 * i)};
            // The || binds before the ?:, so both of those rounds use kind 1 throughout. In the
            // others even boxes get 1 and odd ones 2.
            d.gradient.kind = linear_only || fades ? 1 : 1 + i % 2;
            d.gradient.angle = 30.0f * (f32)i;
            // Gives 2, 3, 4 and 2 stops. All four slots are filled below regardless; the count
            // decides how many of them matter.
            d.gradient.stop_count = 2 + i % 3;
            d.gradient.stops[0] = UIGradientStop{0, 255, (f32)(60 * i), 0, 255};
            d.gradient.stops[1] = UIGradientStop{0.6f, 0, 80, 255, (f32)(100 + 40 * i)};
            d.gradient.stops[2] = UIGradientStop{0.8f, 90, 200, 30, 0};
            d.gradient.stops[3] = UIGradientStop{1, 250, 20, 130, 180};
            // The stops keep their different alphas but share the first one's colour. The continue
            // skips the borders, since a border would take the box out of the fade stage.
            if (fades) {
                for (u32 k = 1; k < 4; ++k) {
                    d.gradient.stops[k].r = d.gradient.stops[0].r;
                    d.gradient.stops[k].g = d.gradient.stops[0].g;
                    d.gradient.stops[k].b = d.gradient.stops[0].b;
                }
                element(d);
                continue;
            }
            if (i % 2) {
                d.border.color = Lyt_Color{255, 255, 0, 200};
                d.border.left = (u16)i;
                d.border.top = 2;
            }
            element(d);
        }
        // One plain box in the batch is enough to make it mixed, so this round must match because
        // both frames take the full stage.
        if (with_plain) {
            UIElementDecl d = box(40, 40, 10, 10);
            d.background = Lyt_Color{255, 255, 255, 255};
            element(d);
        }
    };
    // The handles are kept here because each round clears them in the system and needs them again
    // for its second frame.
    const GpuPipeline gradient_stage = ui->pipe_quad_gradient, linear_stage = ui->pipe_quad_linear,
                      fade_stage = ui->pipe_quad_fade;
    for (u32 c = 0; c < 4; ++c) {
        with_plain = c == 1;
        linear_only = c == 2;
        fades = c == 3;
        // Every batch through the full stage.
        ui->pipe_quad_gradient = ui->pipe_quad_linear = ui->pipe_quad_fade = GpuPipeline{};
        frame(ui, declare);
        const std::vector<Pixel> full_stage = pixels;
        ui->pipe_quad_gradient = gradient_stage;
        ui->pipe_quad_linear = linear_stage;
        ui->pipe_quad_fade = fade_stage;
        frame(ui, declare);
        u32 lit = 0, differ = 0, off = 0;
        for (u32 i = 0; i < N * N; ++i) {
            lit += pixels[i].r || pixels[i].g || pixels[i].b;
            differ += memcmp(&pixels[i], &full_stage[i], sizeof(Pixel)) != 0;
            // The four channels are walked as consecutive bytes from r, so Pixel must keep its
            // members in that layout.
            const u8* a = &pixels[i].r;
            const u8* b = &full_stage[i].r;
            for (u32 k = 0; k < 4; ++k) off += abs((int)a[k] - (int)b[k]) > 1;
        }
        EXPECT_GT(lit, 1000u) << c;
        // Only the fade round may be off by one step per channel; the other three must agree bit
        // for bit.
        if (fades) {
            EXPECT_EQ(off, 0u) << c;
        } else {
            EXPECT_EQ(differ, 0u) << c;
        }
    }
}

// A box painted by a linear gradient with transparent ends draws only the band between them (its
// quad is cut to it): at every angle each pixel well inside the band is painted and each one well
// outside it is left as it was.
TEST_F(UISystemGpu, GradientBoxesDrawOnlyTheirVisibleBand) {
    UISystem* ui = make();
    for (f32 angle : {0.0f, 90.0f, 30.0f, 225.0f}) {
        frame(ui, [&] {
            UIElementDecl d = box(2, 4, 60, 56);
            d.gradient.kind = 1;
            d.gradient.angle = angle;
            d.gradient.stop_count = 4;
            // Alpha is 0 up to 0.15, full at 0.3 and 0 again from 0.45, so only three tenths of
            // the gradient's length show.
            d.gradient.stops[0] = UIGradientStop{0.0f, 255, 255, 255, 0};
            d.gradient.stops[1] = UIGradientStop{0.15f, 255, 255, 255, 0};
            d.gradient.stops[2] = UIGradientStop{0.3f, 255, 255, 255, 255};
            d.gradient.stops[3] = UIGradientStop{0.45f, 255, 255, 255, 0};
            element(d);
        });
        // Along an axis the band is under a third of the box; slanted, its bounds may reach every side.
        const UIQuadInstance& q = ui->quad_staging[0];
        // For such a box these four fields carry what was cut from its sides. At 90 degrees the
        // band covers 30 % of the 60 pixel width, so about 42 may go; at 0 degrees it is about 39
        // of 56. Both clear the limit of 25.
        const f32 cut = q.shadow_offset[0] + q.shadow_offset[1] + q.shadow_blur + q.shadow_spread;
        if (angle == 0.0f || angle == 90.0f) {
            EXPECT_GT(cut, 25.0f) << angle;
        }
        // The position along the gradient at each pixel centre: 0.5 at the box's centre (32, 32).
        const f32 a = angle * 0.017453292f, dx = sinf(a), dy = -cosf(a);
        // The box's extent along the gradient direction, so that t runs from 0 to 1 across it. At
        // 90 degrees the span is 60, and pixel 20 gets (20.5 - 32) / 60 + 0.5 = 0.31, close to the
        // peak.
        const f32 span = fabsf(60.0f * dx) + fabsf(56.0f * dy);
        u32 inside = 0, missing = 0, outside_lit = 0;
        for (u32 y = 4; y < 60; ++y) {
            for (u32 x = 2; x < 62; ++x) {
                const f32 t = ((x + 0.5f - 32.0f) * dx + (y + 0.5f - 32.0f) * dy) / span + 0.5f;
                const Pixel p = at(x, y);
                const b32 lit = p.r || p.g || p.b;
                // The limits lie 0.03 inside and outside the band's ends. Between them the alpha
                // is close to 0 and a pixel may round either way, so those are not judged.
                if (t > 0.18f && t < 0.42f) {
                    inside++;
                    missing += !lit;
                }
                if (t < 0.12f || t > 0.48f) outside_lit += lit;
            }
        }
        // Guards against a band that tests hardly any pixels. At 90 degrees 14 columns of 56
        // pixels count, 784 in all.
        EXPECT_GT(inside, 250u) << angle;
        EXPECT_EQ(missing, 0u) << angle;
        EXPECT_EQ(outside_lit, 0u) << angle;
    }
}

TEST_F(UISystemGpu, BorderPixels) {
    UISystem* ui = make();
    frame(ui, [] {
        UIElementDecl d = box(10, 10, 40, 40);
        d.border.color = Lyt_Color{0, 255, 0, 255};
        // The border lies inside the box: 10 to 14 on the left and 46 to 50 on the right. With no
        // background, the area it encloses stays black.
        d.border.left = d.border.right = d.border.top = d.border.bottom = 4;
        element(d);
    });
    EXPECT_TRUE(is(at(11, 30), 0, 255, 0)) << show(at(11, 30));
    EXPECT_TRUE(is(at(48, 30), 0, 255, 0)) << show(at(48, 30));
    EXPECT_TRUE(is(at(30, 12), 0, 255, 0)) << show(at(30, 12));
    EXPECT_TRUE(is(at(30, 30), 0, 0, 0)) << "inside the border: " << show(at(30, 30));
}

// The outer box clips to 8..40 both ways, the inner one to 8..24 across and 8..56 down. Only their
// overlap, 8..24 by 8..40, may show the 64 x 64 fill. (12, 44) is inside the inner box alone and
// (30, 12) inside the outer alone, so each probe catches one missing scissor.
TEST_F(UISystemGpu, NestedScissorsAndATriangleClipPath) {
    UISystem* ui = make();
    frame(ui, [] {
        UIElementDecl outer = box(8, 8, 32, 32);
        outer.clip.horizontal = outer.clip.vertical = 1;
        element(outer, [] {
            UIElementDecl inner = {};
            inner.layout.sizing.width = fixed(16);
            inner.layout.sizing.height = fixed(48);  // past the outer box: clipped by it
            inner.clip.horizontal = inner.clip.vertical = 1;
            element(inner, [] {
                UIElementDecl fill = {};
                fill.layout.sizing.width = fixed(64);
                fill.layout.sizing.height = fixed(64);
                fill.background = Lyt_Color{255, 0, 0, 255};
                element(fill);
            });
        });
        UIElementDecl tri = box(44, 44, 16, 16);
        tri.background = Lyt_Color{0, 0, 255, 255};
        // The points are fractions of the box, here its upper left half. (46, 46) is 2.5 pixels in
        // on both axes, 5 of 16 in sum and so inside; (58, 58) makes 29 of 16 and falls outside.
        tri.clip_polygon.count = 3;
        tri.clip_polygon.points[0] = UIClipPoint{0, 0, 0, 0};
        tri.clip_polygon.points[1] = UIClipPoint{1, 0, 0, 0};
        tri.clip_polygon.points[2] = UIClipPoint{0, 1, 0, 0};
        element(tri);
    });
    EXPECT_TRUE(is(at(12, 12), 255, 0, 0)) << show(at(12, 12));
    EXPECT_TRUE(is(at(12, 38), 255, 0, 0)) << show(at(12, 38));
    EXPECT_TRUE(is(at(12, 44), 0, 0, 0)) << "below the outer scissor: " << show(at(12, 44));
    EXPECT_TRUE(is(at(30, 12), 0, 0, 0)) << "right of the inner scissor: " << show(at(30, 12));
    EXPECT_TRUE(is(at(4, 4), 0, 0, 0)) << show(at(4, 4));
    EXPECT_TRUE(is(at(46, 46), 0, 0, 255)) << "inside the triangle: " << show(at(46, 46));
    EXPECT_TRUE(is(at(58, 58), 0, 0, 0)) << "outside the triangle: " << show(at(58, 58));
}

TEST_F(UISystemGpu, ScissorsPastTheStackRestoreTheDeepestRecordedLevel) {
    UISystem* ui = make();
    // 32 nested clipping levels, each 1 pixel inside its parent; the 32nd is past the 31 the
    // stack records. A fill declared after it in level 31, scrolled up-left, must stay inside
    // level 31's rectangle (30, 30, 4, 4).
    std::function<void(u32)> level = [&](u32 depth) {
        UIElementDecl d = {};
        // Each level loses a pixel per side: level 1 is 64 wide, level 31 is 4 and level 32 is 2.
        d.layout.sizing.width = fixed((f32)(N - 2 * (depth - 1)));
        d.layout.sizing.height = fixed((f32)(N - 2 * (depth - 1)));
        d.layout.padding = Lyt_Padding{1, 1, 1, 1};
        d.layout.layoutDirection = LYT_OVERLAY;
        d.clip.horizontal = d.clip.vertical = 1;
        // Moves the children of level 31 up and left by 8, so the fill covers about 23 to 87.
        // Without the right scissor it would light both (29, 29) and (34, 34).
        if (depth == 31) d.clip.child_offset = Lyt_Vector2{-8, -8};
        element(d, [&] {
            // The deeper level has to come before the fill: the fill then depends on the scissor
            // restored when level 32 closes, the one the stack did not record.
            if (depth < 32) level(depth + 1);
            if (depth == 31) {
                UIElementDecl fill = {};
                fill.layout.sizing.width = fixed(64);
                fill.layout.sizing.height = fixed(64);
                fill.background = Lyt_Color{255, 0, 0, 255};
                element(fill);
            }
        });
    };
    frame(ui, [&] { level(1); });
    EXPECT_TRUE(is(at(31, 31), 255, 0, 0)) << show(at(31, 31));
    EXPECT_TRUE(is(at(29, 29), 0, 0, 0)) << "outside level 31: " << show(at(29, 29));
    EXPECT_TRUE(is(at(34, 34), 0, 0, 0)) << show(at(34, 34));
}

TEST_F(UISystemGpu, ShadowOnlyElementDrawsNoFill) {
    UISystem* ui = make();
    frame(ui, [] {
        UIElementDecl d = box(20, 20, 20, 20);
        // With no offset and no blur, the spread of 6 widens the box's 20..40 to 14..46. (17, 30)
        // is therefore in the shadow and (10, 30) beyond it, while the box itself stays empty.
        d.shadows[0] = UIBoxShadow{{0, 255, 0, 255}, 0, 0, 0, 6, 0};
        element(d);
    });
    EXPECT_TRUE(is(at(30, 30), 0, 0, 0)) << "no fill: " << show(at(30, 30));
    EXPECT_TRUE(is(at(17, 30), 0, 255, 0)) << "the spread shadow: " << show(at(17, 30));
    EXPECT_TRUE(is(at(10, 30), 0, 0, 0)) << show(at(10, 30));
}

TEST_F(UISystemGpu, ZeroTintDrawsTheImageUntinted) {
    UISystem* ui = make();
    const u32 texels[4] = {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u};  // blue (ABGR)
    GpuTexture image = gpu_make_texture_rgba8(2, 2, texels, 0);
    run_frames(1);  // the upload lands at a frame begin
    ASSERT_TRUE(gpu_texture_is_ready(image));
    frame(ui, [&] {
        UIElementDecl d = box(10, 10, 20, 20);
        // Only the image is set, so the tint is all zeros. Multiplied in as it stands it would
        // make the image vanish; it has to count as no tint.
        d.image = &image;
        element(d);
    });
    EXPECT_TRUE(is(at(20, 20), 0, 0, 255)) << show(at(20, 20));
    gpu_destroy_texture(image);
}

TEST_F(UISystemGpu, TwoStopGradientMidpoint) {
    UISystem* ui = make();
    frame(ui, [] {
        UIElementDecl d = box(0, 0, 64, 16);
        d.gradient.kind = 1;
        d.gradient.angle = 90;  // left to right
        d.gradient.stop_count = 2;
        d.gradient.stops[0] = UIGradientStop{0, 0, 0, 0, 255};
        d.gradient.stops[1] = UIGradientStop{1, 255, 255, 255, 255};
        element(d);
    });
    // Interpolated on the 0..1 scale of the stops, shaded in linear colour.
    const f32 expected = ui_srgb_to_linear(255.0f * 32.5f / 64.0f) * 255.0f;
    // The centre of pixel 32 lies at 32.5 / 64, which gives a stop colour of about 129.5 and, once
    // converted to linear, about 56. Blending in linear colour instead would leave about 129, far
    // outside the tolerance of 4.
    const Pixel mid = at(32, 8);
    EXPECT_NEAR(mid.r, expected, 4.0) << show(mid);
    EXPECT_LT(at(2, 8).r, 3) << show(at(2, 8));
    EXPECT_GT(at(62, 8).r, 240) << show(at(62, 8));
}

}  // namespace

namespace {

// Calls the record builder directly on handmade nodes, with no frame open. It checks that points
// come out transformed and then scaled to pixels, and that links to a parent become distances.
TEST_F(UISystemGpu, ClipPathRecords) {
    UISystem* ui = make();
    ui->pixel_ratio = 2;
    Lyt_ClipPathNode nodes[4] = {};
    for (Lyt_ClipPathNode& n : nodes) {
        n.pointCount = 3;
        n.points[1] = Lyt_Vector2{10, 0};
        n.points[2] = Lyt_Vector2{0, 10};
        n.transform = Lyt_Transform2D{1, 0, 0, 1, 0, 0};
    }
    // Parent indices count from 1, with 0 for none: 1 is nodes[0], and the record stores how far
    // back it lies, 3 - 0 = 3.
    nodes[3].parentIndex = 1;  // nested in the first, three records back
    nodes[1].transform = Lyt_Transform2D{0, 1, -1, 0, 5, 6};  // rotated 90 degrees, moved
    ui->clip_nodes = nodes;
    ui->clip_node_count = 4;
    UIClipPathRecord out[4];
    ui_clip_path_records(ui, out);
    EXPECT_FLOAT_EQ(out[0].parent_distance, 0.0f);
    EXPECT_FLOAT_EQ(out[3].parent_distance, 3.0f);
    EXPECT_FLOAT_EQ(out[0].count, 3.0f);
    EXPECT_FLOAT_EQ(out[0].points[2], 20.0f);  // (10, 0) x ratio 2
    EXPECT_FLOAT_EQ(out[1].points[2], 10.0f);  // (10, 0) -> (5, 16) -> (10, 32)
    EXPECT_FLOAT_EQ(out[1].points[3], 32.0f);
    // The nodes are a local array, so the system must let go of them before the test returns.
    ui->clip_node_count = 0;
    ui->clip_nodes = nullptr;
}

// A render whose clip paths or paint records do not fit draws unclipped or plain and warns
// once per GPU frame; the buffer has grown by the next one.
TEST_F(UISystemGpu, FullClipPathAndPaintBuffersRecover) {
    UISystem* ui = make();
    // 300 records against a first capacity of 256. The transforms are set to identity since a
    // zeroed one would collapse every point.
    std::vector<Lyt_ClipPathNode> nodes(300);
    for (Lyt_ClipPathNode& n : nodes) n.transform = Lyt_Transform2D{1, 0, 0, 1, 0, 0};
    LogCapture log;
    gpu_begin_frame();
    ui_begin_frame(ui, nullptr, 0);
    ui_finish_layout(ui);
    // The test's arrays are put in place after the empty layout has finished, so the uploads meet
    // 300 records rather than the frame's own none.
    ui->clip_nodes = nodes.data();
    ui->clip_node_count = 300;
    std::vector<UIPaintRecord> paints(300);
    ui->paint_records.items = paints.data();
    ui->paint_records.length = 300;
    EXPECT_EQ(ui_upload_clip_paths(ui), 0u);
    // A second attempt in the same GPU frame fails as well, but must not add a second warning.
    EXPECT_EQ(ui_upload_clip_paths(ui), 0u);
    EXPECT_EQ(ui_upload_paints(ui), 0u);
    // With the flag off, quads are drawn plain rather than looking up records that were never
    // uploaded.
    EXPECT_FALSE(ui->paints_on);
    EXPECT_EQ(log.count(LOG_WARN, "clip-path buffer full"), 1);
    EXPECT_TRUE(log.has(LOG_WARN, "ui", qv_test_msg(UI_MSG_CLIP_BUFFER_FULL, 256u)));
    EXPECT_TRUE(log.has(LOG_WARN, "ui", qv_test_msg(UI_MSG_PAINT_BUFFER_FULL, 256u)));
    EXPECT_EQ(ui->clip_paths.pending, 556u);  // capacity + count beats twice the capacity
    EXPECT_EQ(ui->paints.pending, 556u);
    gpu_end_frame();

    gpu_begin_frame();
    // The frame check carries out the pending growth. 256 + 300 = 556 leaves room for the same
    // records, so both uploads now succeed.
    ui_buffers_frame_check(ui);
    EXPECT_EQ(ui->clip_paths.capacity, 556u);
    EXPECT_EQ(ui->paints.capacity, 556u);
    EXPECT_EQ(ui_upload_clip_paths(ui), 1u);
    EXPECT_EQ(ui_upload_paints(ui), 1u);
    EXPECT_TRUE(ui->paints_on);
    gpu_end_frame();
    // The vectors die with the test, so the system's pointers to them are cleared first.
    ui->clip_nodes = nullptr;
    ui->clip_node_count = 0;
    ui->paint_records = {};
}

}  // namespace

namespace {

// Three frames in a row: suppressed while the button is down, still suppressed in the next frame
// without being asked again, and free once a frame begins with the button up.
TEST_F(UISystemGpu, EmptyFrameDrawsNothingAndDragSuppressionLastsThePress) {
    UISystem* ui = make();
    InputState input = {};
    input.keys[INPUT_KEY_MOUSE_LEFT].down = 1;
    gpu_begin_frame();
    ui_begin_frame(ui, &input, 0);
    ui_suppress_drag_scroll(ui);
    EXPECT_EQ(ui_end_frame(ui), 0u);  // nothing declared: no pass
    // Even a frame without draws must be reset, or the next one would count as already laid out.
    EXPECT_FALSE(ui->layout_finished);
    gpu_end_frame();
    // No draw was recorded in the GPU frame, so an empty UI costs no pass.
    EXPECT_EQ(gpu_get_frame_stats().draws, 0u);

    gpu_begin_frame();
    ui_begin_frame(ui, &input, 0);  // still held
    EXPECT_TRUE(ui_drag_scroll_suspended(ui));
    ui_end_frame(ui);
    gpu_end_frame();
    input.keys[INPUT_KEY_MOUSE_LEFT].down = 0;
    gpu_begin_frame();
    ui_begin_frame(ui, &input, 0);  // released: drag scrolling again
    EXPECT_FALSE(ui_drag_scroll_suspended(ui));
    ui_end_frame(ui);
    gpu_end_frame();
    // No system counts as not suspended, so a caller may ask without a check of its own.
    EXPECT_FALSE(ui_drag_scroll_suspended(nullptr));
}

}  // namespace
