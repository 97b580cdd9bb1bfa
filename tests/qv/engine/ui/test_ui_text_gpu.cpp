// Text on lavapipe: glyph runs of a runtime font drawn and read back, glyph staging and flushes,
// text shadows planned and drawn, backdrops planned into layers and blurred.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/text_encoding.h"
#include "tests/qv/engine/rendering/sky_test_util.h"
#include "tests/qv/engine/ui/ui_font_fixture.h"
#include "tests/qv/engine/ui/ui_gpu_fixture.h"
#include "tests/support/lavapipe.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

using namespace ui_gpu_test;

namespace {

UITextStyle white_text(f32 size) {
    UITextStyle s = {};
    s.font_size = size;
    s.color[0] = s.color[1] = s.color[2] = s.color[3] = 255;
    return s;
}

// A floating box at (x, y) holding one text element.
void text_at(f32 x, f32 y, const char* text, const UITextStyle& style, f32 w = 60, f32 h = 60) {
    element(box(x, y, w, h), [&] {
        ui_text(Lyt_String{false, (i32)strlen(text), text}, &style);
    });
}

class UITextGpu : public UISystemGpu {
protected:
    UISystem* make_with_font() {
        UISystem* ui = make();
        font = ui_load_font_memory(ui, ui_test_dejavu().data(), (u32)ui_test_dejavu().size());
        EXPECT_NE(font, 0u);
        return ui;
    }
    // The read-back pixels: smooth under the panel, the cells sharp outside it.
    void expect_frosted_middle() {
        int lo = 255, hi = 0;
        for (u32 y = 24; y < 40; ++y)
            for (u32 x = 24; x < 40; ++x) {
                lo = std::min(lo, (int)at(x, y).r);
                hi = std::max(hi, (int)at(x, y).r);
            }
        EXPECT_LT(hi - lo, 100) << lo << " .. " << hi;
        EXPECT_GT(lo, 20);
        EXPECT_TRUE(is(at(2, 2), 0, 0, 0)) << show(at(2, 2));
        EXPECT_TRUE(is(at(10, 2), 255, 255, 255)) << show(at(10, 2));
    }
    // Renders what the last frame asked for, so that the next frame's begin uploads it.
    void render_glyphs(UISystem* ui) { ui_test_render_glyphs(ui, font); }
    u32 lit_count() const {
        u32 n = 0;
        for (const Pixel& p : pixels) n += p.r > 128;
        return n;
    }
    u64 font = 0;
};

// A glyph the runtime does not hold yet is rendered before the frame that first shows it is drawn:
// that frame looks as the later ones do.
TEST_F(UITextGpu, AFirstSeenGlyphShowsOnItsFirstFrameWithCoverageInItsStemsOnly) {
    UISystem* ui = make_with_font();
    const UITextStyle words = white_text(14);
    auto declare_words = [&] { text_at(2, 20, "MISS TAG", words, 60, 20); };
    frame(ui, declare_words);
    const std::vector<Pixel> first = pixels;
    const u32 first_lit = lit_count();
    EXPECT_GT(first_lit, 20u) << "the letters show on their first frame";
    render_glyphs(ui);
    frame(ui, declare_words);
    EXPECT_EQ(lit_count(), first_lit);
    u32 differ = 0;
    for (size_t i = 0; i < pixels.size() && i < first.size(); ++i) differ += !is(pixels[i], first[i].r, first[i].g, first[i].b);
    EXPECT_EQ(differ, 0u) << "the first frame against the settled one";

    const UITextStyle style = white_text(48);
    auto declare = [&] { text_at(4, 0, "H", style); };
    frame(ui, declare);
    ASSERT_GT(lit_count(), 50u);
    // Bounds of the lit pixels, then the row a quarter down: two stems with dark between them.
    u32 x0 = N, x1 = 0, y0 = N, y1 = 0;
    for (u32 y = 0; y < N; ++y)
        for (u32 x = 0; x < N; ++x)
            if (at(x, y).r > 128) {
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    const u32 row = y0 + (y1 - y0) / 4;
    u32 runs = 0;
    bool in = false;
    for (u32 x = x0; x <= x1; ++x) {
        const bool lit = at(x, row).r > 128;
        if (lit && !in) runs++;
        in = lit;
    }
    EXPECT_EQ(runs, 2u) << "row " << row;
    EXPECT_LT(at((x0 + x1) / 2, row).r, 40) << show(at((x0 + x1) / 2, row));
    EXPECT_GT(x1 - x0, 20u);
}

TEST_F(UITextGpu, StagingOverflowFlushesAndWarnsEachTime) {
    UISystem* ui = make_with_font();
    const UITextStyle style = white_text(2);
    const std::string text(1500, 'H');
    auto declare = [&] { text_at(0, 0, text.c_str(), style, 64, 8); };
    frame(ui, declare);
    render_glyphs(ui);
    frame(ui, declare);  // the page upload lands
    for (int i = 0; i < 2; ++i) {
        TestLogCapture log;
        const u32 before = ui->glyph_flushes;
        frame(ui, declare);
        EXPECT_EQ(ui->glyph_flushes - before, 2u);
        EXPECT_EQ(log.count(LOG_WARN, UI_MSG_GLYPH_STAGING_OVERFLOW), 1) << log.text();
    }
}

TEST_F(UITextGpu, RunsKernAndTheEllipsisFollowsTheMeasuredText) {
    UISystem* ui = make_with_font();
    UIFontChain chain;
    ui_resolve_font_word(&chain, ui, 0, nullptr);
    ASSERT_NE(chain.slot, nullptr);
    const f32 av = ui_measure_run(ui, &chain, "AV", 2, 20, 0, nullptr, nullptr);
    const f32 a = ui_measure_run(ui, &chain, "A", 1, 20, 0, nullptr, nullptr);
    const f32 v = ui_measure_run(ui, &chain, "V", 1, 20, 0, nullptr, nullptr);
    EXPECT_LT(av, a + v);
    // Emission places the ellipsis right after the measured width of the text.
    UITextDrawParams params = {};
    u32 keys[UI_GLYPH_STAGING];
    gpu_begin_frame();
    ui_begin_frame(ui, nullptr, 0);
    u32 n = ui_emit_glyphs(ui, &chain, "AV", 2, 0, 20, 20, 20, 0, 0, keys, &params);
    ui_finish_layout(ui);
    gpu_end_frame();
    gpu_wait_idle();
    EXPECT_EQ(n, 0u) << "first sight: requested, not drawn";
    render_glyphs(ui);
    static const char ellipsis[] = "\xE2\x80\xA6";
    ui_emit_glyphs(ui, &chain, ellipsis, 3, 0, 20, 20, 20, 0, 0, keys, &params);  // request it too
    render_glyphs(ui);
    gpu_begin_frame();
    ui_begin_frame(ui, nullptr, 0);
    ui_finish_layout(ui);
    gpu_end_frame();
    gpu_wait_idle();
    n = ui_emit_glyphs(ui, &chain, "AV", 2, 0, 20, 20, 20, 0, 0, keys, &params);
    ASSERT_EQ(n, 2u);
    const f32 pen = av;
    n = ui_emit_glyphs(ui, &chain, ellipsis, 3, pen, 20, 20, 20, 0, n, keys, &params);
    ASSERT_EQ(n, 3u);
    const MsdfGlyph* g = ui_font_find_glyph(chain.slot, 0x2026u);
    EXPECT_FLOAT_EQ(ui->glyph_staging[2].rect[0], g->plane_left * 20 + pen);
    EXPECT_EQ(keys[0], keys[2]);
}

// Every staged glyph sits where the chain's lookup and each pair's kerning put it, whether the
// pair is printable ASCII (kerned or not), meets a code point past ASCII, or follows a space.
TEST_F(UITextGpu, EmittedGlyphsSitWhereTheirKerningPutsThem) {
    UISystem* ui = make_with_font();
    UIFontChain chain;
    ui_resolve_font_word(&chain, ui, 0, nullptr);
    ASSERT_NE(chain.slot, nullptr);
    const UIFontBlobAsset* blob = chain.slot->blob;
    ASSERT_NE(ui_font_kerning(blob, ui_font_find_glyph(blob, 'A'), ui_font_find_glyph(blob, 'V')), 0.0f);
    const char* text = "AVATAR Wave To, \"yo\" V\xC3\xA9V \xC3\xA9AV LT.";
    const u32 length = (u32)strlen(text);
    const f32 size = 20, spacing = 1.5f, pen0 = 7;
    UITextDrawParams params = {};
    u32 keys[UI_GLYPH_STAGING];
    auto emit = [&] {
        gpu_begin_frame();
        ui_begin_frame(ui, nullptr, 0);
        const u32 n = ui_emit_glyphs(ui, &chain, text, length, pen0, 30, size, size, spacing, 0, keys, &params);
        ui_finish_layout(ui);
        gpu_end_frame();
        gpu_wait_idle();
        return n;
    };
    emit();  // requests every glyph
    render_glyphs(ui);
    emit();  // the page upload lands
    const u32 n = emit();
    // The same walk through the chain's lookup and the blob's pair kerning.
    std::vector<f32> expected;
    f32 pen = pen0;
    const MsdfGlyph* previous = nullptr;
    for (u32 pos = 0; pos < length;) {
        u32 cp = 0;
        const u32 step = utf8_decode_at((const u8*)text, length, pos, &cp);
        pos += step ? step : 1;
        UIFont* font = nullptr;
        const MsdfGlyph* g = ui_glyph_with_fallback(ui, &chain, cp, &font);
        ASSERT_NE(g, nullptr) << cp;
        ASSERT_EQ(font, chain.slot) << cp;
        if (previous) pen += ui_font_kerning(blob, previous, g) * size;
        if (g->resident) expected.push_back((g->plane_left * size + pen) * ui->pixel_ratio);
        pen += size * g->advance + spacing;
        previous = g;
    }
    ASSERT_EQ(n, (u32)expected.size());
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(ui->glyph_staging[i].rect[0], expected[i]) << "glyph " << i;
}

// ---------------------------------------------------------------------------
// Text shadows

UITextStyle shadowed(f32 size, std::initializer_list<UITextShadow> shadows) {
    UITextStyle s = white_text(size);
    u32 i = 0;
    for (const UITextShadow& sh : shadows) s.shadows[i++] = sh;
    return s;
}

// Lays a frame out (without drawing it) and hands the system back for inspection.
template <class F>
void layout_only(UISystem* ui, F declare) {
    gpu_begin_frame();
    ui_begin_frame(ui, nullptr, 0);
    declare();
    ui_finish_layout(ui);
}

void drop_frame(UISystem* ui) {
    ui_render_commands(ui, nullptr, 0);
    ui_render(ui);  // resets the frame's render state without drawing (no commands are kept)
    gpu_end_frame();
    gpu_wait_idle();
}

TEST_F(UITextGpu, WideShadowsArePlannedNarrowOnesAreNot) {
    UISystem* ui = make_with_font();
    // Size 16: the distance field reaches 3 px on screen, so a blur of 2.2 (1.1 px) is wide.
    const UITextShadow none = {{0, 0, 0, 255}, {2, 2}, 0};
    const UITextShadow narrow = {{0, 0, 0, 255}, {2, 2}, 1.6f};
    const UITextShadow wide = {{0, 0, 0, 255}, {2, 2}, 2.2f};
    const UITextStyle style = shadowed(16, {none, narrow, wide});
    layout_only(ui, [&] { text_at(0, 0, "Hi", style); });
    ASSERT_EQ(ui->text_shadow_job_count, 1u);
    EXPECT_EQ(ui->text_shadow_jobs[0].shadow_index, 2u);
    EXPECT_FLOAT_EQ(ui->text_shadow_jobs[0].inv_downsample, 1.0f);
    ui->commands = nullptr;
    ui->command_count = 0;
    drop_frame(ui);
}

TEST_F(UITextGpu, ARegionWiderThanTheAtlasIsSkipped) {
    UISystem* ui = make_with_font();
    const UITextStyle style = shadowed(16, {{{0, 0, 0, 255}, {0, 0}, 2.2f}});
    const std::string wide(100, 'H');  // about 1200 px: wider than the 1024-texel atlas
    TestLogCapture log;
    layout_only(ui, [&] { text_at(0, 0, wide.c_str(), style, 1400, 20); });
    EXPECT_EQ(ui->text_shadow_job_count, 0u);
    EXPECT_EQ(log.count(LOG_WARN, UI_MSG_SHADOW_ATLAS_FULL), 1) << log.text();
    ui->commands = nullptr;
    ui->command_count = 0;
    drop_frame(ui);
}

TEST_F(UITextGpu, TheShadowAtlasGrowsToThePlanAndNeverShrinks) {
    UISystem* ui = make_with_font();
    const UITextStyle style = shadowed(16, {{{255, 0, 0, 255}, {0, 0}, 2.2f}});
    const std::string line(60, 'H');  // regions over half the atlas wide: one shelf each
    auto lines = [&](int n) {
        return [&, n] {
            for (int i = 0; i < n; ++i) text_at(0, (f32)i, line.c_str(), style, 800, 20);  // on screen: not culled
        };
    };
    frame(ui, lines(1));
    EXPECT_EQ(ui->text_shadow_atlas_height, 256u);
    frame(ui, lines(8));  // eight shelves of about 41 rows
    EXPECT_EQ(ui->text_shadow_atlas_height, 512u);
    frame(ui, lines(1));
    EXPECT_EQ(ui->text_shadow_atlas_height, 512u);
}

TEST_F(UITextGpu, AWideShadowWithoutItsPrepassWarnsOnceAndIsSkipped) {
    UISystem* ui = make_with_font();
    const UITextStyle style = shadowed(16, {{{255, 0, 0, 255}, {0, 0}, 2.2f}});
    auto declare = [&] { text_at(0, 0, "Hi", style); };
    frame(ui, declare);
    render_glyphs(ui);
    TestLogCapture log;
    frame(ui, declare);  // ui_end_frame runs the prepass
    EXPECT_EQ(log.count(LOG_WARN, UI_MSG_SHADOW_NO_PREPASS), 0) << log.text();
    for (int i = 0; i < 2; ++i) {
        layout_only(ui, declare);
        ASSERT_EQ(ui->text_shadow_job_count, 1u);
        GpuPassDesc pass = {};
        pass.render_target = rt;
        gpu_begin_pass(&pass);
        ui_render(ui);  // a pass of the caller's: no prepass ran
        gpu_end_pass();
        gpu_end_frame();
        gpu_wait_idle();
    }
    EXPECT_EQ(log.count(LOG_WARN, UI_MSG_SHADOW_NO_PREPASS), 1) << log.text();
}

// The blurred shadows are drawn again only when something they follow changes: a frame like the
// last keeps the atlas (its coverage and blur draws are skipped, the picture stays the same), and
// so does text that only moves or fades (the atlas holds its coverage relative to the element, at
// full strength); a new text draws it again. Each change shows the same picture as a system that
// never kept an atlas.
TEST_F(UITextGpu, AnUnchangedShadowAtlasIsKept) {
    UISystem* ui = make_with_font();
    UITextStyle style = shadowed(16, {{{255, 0, 0, 255}, {0, 0}, 2.2f}});
    std::string text = "Hi";
    f32 x = 0;
    auto declare = [&] { text_at(x, 0, text.c_str(), style); };
    frame(ui, declare);
    render_glyphs(ui);
    frame(ui, declare);
    const u32 drawn = gpu_get_frame_stats().draws;
    const std::vector<Pixel> first = pixels;
    frame(ui, declare);
    const u32 kept = gpu_get_frame_stats().draws;
    EXPECT_LT(kept, drawn) << "the atlas passes were skipped";
    ASSERT_EQ(pixels.size(), first.size());
    u32 red = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        EXPECT_EQ(memcmp(&pixels[i], &first[i], sizeof pixels[i]), 0) << "pixel " << i;
        red += pixels[i].r > 40 && pixels[i].g < 40;
    }
    EXPECT_GT(red, 10u) << "the shadow is there";
    std::vector<Pixel> before = first;
    for (int change = 0; change < 3; ++change) {
        if (change == 0) text = "HiHi";
        else if (change == 1) x = 8.375f;
        else style.color[3] = 128;
        frame(ui, declare);
        frame(ui, declare);  // the frame statistics are the last finished frame's: the change's
        const u32 at_change = gpu_get_frame_stats().draws;
        if (change == 0) EXPECT_GT(at_change, kept) << "a new text draws the atlas again";
        else EXPECT_EQ(at_change, kept) << change << ": the atlas is kept";
        render_glyphs(ui);
        frame(ui, declare);
        frame(ui, declare);
        EXPECT_NE(memcmp(pixels.data(), before.data(), pixels.size() * sizeof pixels[0]), 0) << change;
        before = pixels;
        const std::vector<Pixel> kept_picture = pixels;
        ui->text_shadow_key = 0;
        frame(ui, declare);
        EXPECT_EQ(memcmp(pixels.data(), kept_picture.data(), pixels.size() * sizeof pixels[0]), 0) << change;
    }
}

TEST_F(UITextGpu, TwoShadowsDrawTheSecondFirst) {
    UISystem* ui = make_with_font();
    // Both narrow, both shifted past the text: the first declared ends on top.
    const UITextStyle style = shadowed(40, {{{255, 0, 0, 255}, {0, 12}, 0}, {{0, 255, 0, 255}, {0, 12}, 0}});
    auto declare = [&] { text_at(4, 0, "I", style); };
    frame(ui, declare);
    render_glyphs(ui);
    frame(ui, declare);
    u32 red = 0, green = 0;
    for (const Pixel& p : pixels) {
        red += p.r > 200 && p.g < 60 && p.b < 60;
        green += p.g > 200 && p.r < 60;
    }
    EXPECT_GT(red, 10u);
    EXPECT_EQ(green, 0u);
}

// Text without a clip path takes the glyph and wide-shadow stages without the clip-path test, which
// shade it exactly as the stages with it do.
TEST_F(UITextGpu, TextWithoutAClipPathShadesAsThroughTheClippedStages) {
    UISystem* ui = make_with_font();
    const UITextStyle style = shadowed(24, {{{255, 0, 0, 255}, {1, 1}, 1.0f}, {{0, 255, 0, 200}, {0, 3}, 16.0f}});
    auto declare = [&] { text_at(6, 10, "Wide", style, 56, 40); };
    frame(ui, declare);
    render_glyphs(ui);
    frame(ui, declare);
    frame(ui, declare);
    ASSERT_EQ(gpu_pipeline_status(ui->pipe_text_plain_unclipped), GPU_PIPELINE_READY);
    ASSERT_EQ(gpu_pipeline_status(ui->pipe_text_shadow_unclipped), GPU_PIPELINE_READY);
    const std::vector<Pixel> unclipped = pixels;
    ui->pipe_text_plain_unclipped = ui->pipe_text_shadow_unclipped = GpuPipeline{};  // the stages with the test
    frame(ui, declare);
    u32 white = 0, red = 0, green = 0, differ = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const Pixel& p = pixels[i];
        white += p.r > 200 && p.g > 200 && p.b > 200;
        red += p.r > 100 && p.g < 60;
        green += p.g > 20 && p.r < 10 && p.b < 10;
        differ += memcmp(&p, &unclipped[i], sizeof p) != 0;
    }
    EXPECT_GT(white, 30u);
    EXPECT_GT(red, 10u);
    EXPECT_GT(green, 200u) << "the wide shadow spreads past the glyphs";
    EXPECT_EQ(differ, 0u);
}

// The draw calls of the last frame the GPU layer finished.
u32 last_frame_draws() {
    gpu_begin_frame();
    const u32 draws = gpu_get_frame_stats().draws;
    gpu_end_frame();
    gpu_wait_idle();
    return draws;
}

// Consecutive texts of different colours, one with a narrow shadow and one with no opacity, share
// one glyph draw, and every pixel is what the texts drawn one per frame give.
TEST_F(UITextGpu, TextsShareTheirGlyphDrawsAndDrawTheSamePixels) {
    UISystem* ui = make_with_font();
    UITextStyle red = white_text(14);
    red.color[1] = red.color[2] = 0;
    UITextStyle hidden = white_text(14);
    hidden.color[3] = 0;
    const UITextStyle styles[4] = {white_text(14), red, shadowed(14, {{{0, 255, 0, 255}, {0, 3}, 0}}), hidden};
    const char* texts[4] = {"Ab", "Cd", "Ef", "Gh"};
    auto declare = [&](u32 only) {
        for (u32 i = 0; i < 4; ++i)
            if (only == 4 || only == i) text_at(2, 2 + 15.0f * (f32)i, texts[i], styles[i], 60, 15);
    };
    frame(ui, [&] { declare(4); });
    render_glyphs(ui);
    frame(ui, [&] { declare(4); });
    const std::vector<Pixel> together = pixels;
    const u32 draws_together = last_frame_draws();
    std::vector<Pixel> apart(together.size(), Pixel{0, 0, 0, 255});
    u32 lit[4] = {};
    for (u32 i = 0; i < 4; ++i) {
        frame(ui, [&] { declare(i); });
        for (size_t k = 0; k < pixels.size(); ++k)
            if (pixels[k].r || pixels[k].g || pixels[k].b) {
                apart[k] = pixels[k];
                lit[i]++;
            }
    }
    frame(ui, [&] { declare(0); });
    const u32 draws_one = last_frame_draws();
    EXPECT_GT(lit[0], 20u);
    EXPECT_GT(lit[1], 20u);
    EXPECT_GT(lit[2], lit[0]);  // the shadow shows below its text
    EXPECT_EQ(lit[3], 0u);
    EXPECT_EQ(draws_together, draws_one) << "the four texts took more draws than one";
    u32 differ = 0;
    for (size_t k = 0; k < together.size(); ++k)
        differ += together[k].r != apart[k].r || together[k].g != apart[k].g || together[k].b != apart[k].b;
    EXPECT_EQ(differ, 0u);
    // Texts with a box between them that meets neither, and one inside a clipping box that holds it
    // whole, still share one glyph draw, and every pixel is what each piece drawn alone gives (the
    // same system: the device's pipeline table is shared by every test of the program).
    {
        const UITextStyle white = white_text(14);
        UIElementDecl red = box(44, 4, 16, 10);
        red.background = Lyt_Color{255, 0, 0, 255};
        UIElementDecl clip = box(0, 30, 64, 30);
        clip.clip.horizontal = clip.clip.vertical = 1;
        clip.layout.padding = Lyt_Padding{8, 8, 6, 6};  // the glyphs' quads stay inside the clip
        auto declare = [&](u32 only) {
            if (only == 3 || only == 0) text_at(2, 2, "Ab", white, 40, 15);
            if (only == 3 || only == 1) element(red);
            if (only == 3 || only == 2)
                element(clip, [&] {
                    ui_text(Lyt_String{false, 2, "Cd"}, &white);
                });
        };
        frame(ui, [&] { declare(3); });
        render_glyphs(ui);
        frame(ui, [&] { declare(3); });
        const std::vector<Pixel> together = pixels;
        const u32 draws_together = last_frame_draws();
        std::vector<Pixel> apart(together.size(), Pixel{0, 0, 0, 255});
        u32 draws_apart = 0;
        for (u32 i = 0; i < 3; ++i) {
            frame(ui, [&] { declare(i); });
            for (size_t k = 0; k < pixels.size(); ++k)
                if (pixels[k].r || pixels[k].g || pixels[k].b) apart[k] = pixels[k];
            draws_apart += last_frame_draws();
        }
        EXPECT_EQ(draws_together + 1, draws_apart) << "the two texts did not share their draw";
        u32 differ = 0, lit = 0;
        for (size_t k = 0; k < together.size(); ++k) {
            differ += together[k].r != apart[k].r || together[k].g != apart[k].g || together[k].b != apart[k].b;
            lit += together[k].g > 128;
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_GT(lit, 40u);  // both texts show
    }
}

// Anonymous executable mappings of this process: where lavapipe keeps the code it compiles.
u32 anonymous_code_mappings() {
    std::ifstream maps("/proc/self/maps");
    u32 n = 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        n += perms.size() > 2 && perms[2] == 'x' && path.empty();
    }
    return n;
}

TEST_F(UITextGpu, RepeatedTextFramesCompileNoNewShaderCode) {
    UISystem* ui = make_with_font();
    // A fill with a stroke and a wide shadow (the coverage prepass and the composite), and a plain
    // fill: the text stages drawn several times a frame with different blocks.
    UITextStyle outlined = shadowed(16, {{{0, 0, 0, 255}, {2, 2}, 2.2f}});
    outlined.stroke_width = 1;
    outlined.stroke_color[0] = outlined.stroke_color[3] = 255;
    const UITextStyle plain = white_text(20);
    auto declare = [&] {
        text_at(4, 0, "Hi", outlined);
        text_at(4, 30, "Ho", plain);
    };
    frame(ui, declare);
    render_glyphs(ui);
    frame(ui, declare);
    frame(ui, declare);
    ASSERT_GT(lit_count(), 20u);
    const u32 before = anonymous_code_mappings();
    for (int i = 0; i < 8; ++i) frame(ui, declare);
    EXPECT_EQ(anonymous_code_mappings(), before) << "the driver compiled shader code for steady frames";
}

// ---------------------------------------------------------------------------
// Backdrops

UIElementDecl frosted(f32 x, f32 y, f32 w, f32 h, f32 blur = 4) {
    UIElementDecl d = box(x, y, w, h);
    d.background = Lyt_Color{0, 0, 0, 0};
    d.backdrop.blur = blur;
    return d;
}

TEST_F(UITextGpu, BackdropsShareALayerUntilOneOverlapsEarlierDrawing) {
    UISystem* ui = make();
    layout_only(ui, [&] {
        element(frosted(0, 0, 30, 30));
        element(frosted(32, 0, 30, 30));
    });
    EXPECT_EQ(ui->backdrop_job_count, 2u);
    EXPECT_EQ(ui->backdrop_layer_count, 1u);
    ui_render(ui);
    gpu_end_frame();
    gpu_wait_idle();
    layout_only(ui, [&] {
        element(frosted(0, 0, 30, 30));
        element(frosted(32, 0, 30, 30));
        element(frosted(10, 10, 10, 10));  // on top of the first
    });
    EXPECT_EQ(ui->backdrop_job_count, 3u);
    EXPECT_EQ(ui->backdrop_layer_count, 2u);
    EXPECT_EQ(ui->backdrop_jobs[2].layer, 1u);
    ui_render(ui);
    gpu_end_frame();
    gpu_wait_idle();
}

TEST_F(UITextGpu, TheNinthLayerIsRefusedOnce) {
    UISystem* ui = make();
    TestLogCapture log;
    for (int f = 0; f < 2; ++f) {
        layout_only(ui, [&] {
            for (int i = 0; i < 9; ++i) element(frosted(10 + i, 10 + i, 20, 20));
        });
        EXPECT_EQ(ui->backdrop_layer_count, 8u);
        EXPECT_EQ(ui->backdrop_job_count, 8u);
        ui_render(ui);
        gpu_end_frame();
        gpu_wait_idle();
    }
    EXPECT_EQ(log.count(LOG_WARN, qv_test_msg(UI_MSG_BACKDROP, UI_MSG_BACKDROP_LAYERS)), 1) << log.text();
    EXPECT_EQ(log.count(LOG_WARN, qv_test_msg(UI_MSG_BACKDROP, UI_MSG_BACKDROP_NOT_OWNED)), 1) << log.text();
}

TEST_F(UITextGpu, AWideRegionIsDownsampledFurtherWithOneMessage) {
    UISystem* ui = make();
    TestLogCapture log;
    f32 sigma = 0;
    EXPECT_EQ(ui_backdrop_downsample(ui, 2, 4000, &sigma), 2u);  // 4000 texels do not fit 2047
    EXPECT_EQ(ui_backdrop_downsample(ui, 2, 4000, &sigma), 2u);
    EXPECT_EQ(ui_backdrop_downsample(ui, 2, 2000, &sigma), 1u);
    EXPECT_FLOAT_EQ(sigma, 2.0f);
    EXPECT_EQ(ui_backdrop_downsample(ui, 40, 100, &sigma), 16u);
    EXPECT_EQ(ui_backdrop_downsample(ui, 1000, 100, &sigma), 32u);
    EXPECT_EQ(log.count(LOG_WARN, qv_test_msg(UI_MSG_BACKDROP, UI_MSG_BACKDROP_DOWNSAMPLED)), 1) << log.text();
}

// An 8 x 8 checkerboard of 8-pixel cells with a strongly frosted panel over its middle.
void checkerboard_under_a_frosted_panel() {
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x) {
            UIElementDecl c = box((f32)x * 8, (f32)y * 8, 8, 8);
            const f32 v = (x + y) % 2 ? 255.0f : 0.0f;
            c.background = Lyt_Color{v, v, v, 255};
            element(c);
        }
    element(frosted(16, 16, 32, 32, 12));
}

// A renderer drawing into the fixture's target; attached, the UI draws at its OVERLAY phase.
Renderer* renderer_for(GpuRenderTarget rt) {
    RendererInitDesc rd = {};
    rd.output_target = rt.id;
    rd.output_width = rd.output_height = N;
    rd.max_submesh_instances = 64;
    rd.arena_reserve = QV_MB(16);
    return renderer_init(&rd);
}

TEST_F(UITextGpu, AFrostedPanelIsSmoothInsideAndTheCheckerboardSharpOutside) {
    UISystem* ui = make();
    TestLogCapture log;
    frame(ui, checkerboard_under_a_frosted_panel);
    EXPECT_EQ(log.count(LOG_WARN, "backdrop-filter"), 0) << log.text();
    EXPECT_EQ(ui->backdrop_splits, 1u);
    expect_frosted_middle();
}

// Drawn as the renderer's overlay feature, a layer suspends the renderer's overlay pass for its
// copy and blur and resumes it after.
TEST_F(UITextGpu, AFrostedPanelSplitsTheRenderersOverlayPass) {
    UISystem* ui = make();
    Renderer* r = renderer_for(rt);
    ASSERT_NE(ui_system_attach_to_renderer(ui, &r->features), 0u);
    TestLogCapture log;
    gpu_begin_frame();
    ui_begin_frame(ui, nullptr, 0);
    checkerboard_under_a_frosted_panel();
    ui_finish_layout(ui);
    ASSERT_EQ(ui->backdrop_layer_count, 1u);
    RendererFrameDesc f = {};
    f.clear_color[2] = 1.0f;
    f.clear_alpha = 1.0f;
    renderer_update(r, &f);
    gpu_queue_render_target_read(rt, nullptr);
    gpu_end_frame();
    gpu_wait_idle();
    EXPECT_EQ(log.count(LOG_WARN, "backdrop-filter"), 0) << log.text();
    EXPECT_EQ(ui->backdrop_splits, 1u);
    EXPECT_FALSE(r->overlay_suspended) << "the overlay pass was resumed";
    pixels.assign(N * N, Pixel{});
    u32 w = 0, h = 0;
    ASSERT_TRUE(gpu_get_render_target_read(rt, pixels.data(), &w, &h));
    expect_frosted_middle();
    ui_system_detach_from_renderer(ui, &r->features);
    renderer_destroy(r);
}

TEST_F(UITextGpu, AResizeRetiresTheOldCopyThreeFramesLater) {
    UISystem* ui = make();
    gpu_begin_frame();
    ASSERT_TRUE(ui_backdrop_ensure_copy(ui, rt, 64, 64));
    const GpuTexture first = ui->backdrop_copy;
    ASSERT_TRUE(ui_backdrop_ensure_copy(ui, rt, 64, 64));
    EXPECT_EQ(ui->backdrop_copy.slot * 65536ull + ui->backdrop_copy.generation, first.slot * 65536ull + first.generation);
    ASSERT_TRUE(ui_backdrop_ensure_copy(ui, rt, 32, 32));
    EXPECT_NE(ui->backdrop_copy.slot * 65536ull + ui->backdrop_copy.generation, first.slot * 65536ull + first.generation);
    ASSERT_EQ(ui->font_retire.length, 1u);
    EXPECT_EQ(ui->font_retire.items[0].release_frame, ui->frame + 3);
    gpu_end_frame();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ui->font_retire.length, 1u) << i;
        gpu_begin_frame();
        ui_begin_frame(ui, nullptr, 0);
        ui_finish_layout(ui);
        ui_render(ui);
        gpu_end_frame();
    }
    EXPECT_EQ(ui->font_retire.length, 0u);
    gpu_wait_idle();
}

TEST_F(UITextGpu, AMultisampledTargetCannotBeCopiedAndThePassStillReopens) {
    GpuRenderTargetDesc td = {};
    td.name = "ui msaa target";
    td.width = td.height = N;
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    td.sample_count = gpu_supported_sample_count(4);
    if (td.sample_count < 2) GTEST_SKIP() << "no multisampling";
    GpuRenderTarget msaa = gpu_make_render_target(&td);
    ASSERT_NE(msaa.id, 0u);
    UIInitDesc d = {};
    d.render_target = msaa;
    d.font_cache_dir = "";
    UISystem* ui = ui_create(&d, nullptr);
    TestLogCapture log;
    for (int f = 0; f < 2; ++f) {
        // The layer alone, as ui_end_frame runs it before opening its pass (the UI's own quads are
        // not drawn: its pipelines are single-sampled).
        gpu_begin_frame();
        ui_begin_frame(ui, nullptr, 0);
        element(frosted(4, 4, 20, 20));
        ui_finish_layout(ui);
        ASSERT_EQ(ui->backdrop_job_count, 1u);
        ui->render_mode = UI_RENDER_END_FRAME;
        ui_run_backdrop_layer(ui, 0, 0, nullptr);
        ui->render_mode = UI_RENDER_PLAIN;
        EXPECT_EQ(ui->backdrop_jobs[0].ready, 0u);
        EXPECT_EQ(ui->backdrop_splits, 1u) << "the layer still counts as a split";
        ui->commands = nullptr;
        ui->command_count = 0;
        ui_render(ui);
        gpu_end_frame();
        gpu_wait_idle();
    }
    EXPECT_EQ(log.count(LOG_WARN, qv_test_msg(UI_MSG_BACKDROP, UI_MSG_BACKDROP_COPY)), 1) << log.text();
    gpu_destroy_render_target(msaa);
}

// ---------------------------------------------------------------------------
// World-space surfaces

UISurfaceDesc canvas(u32 w, u32 h, f32 world_width) {
    UISurfaceDesc d = {};
    d.canvas_w = w;
    d.canvas_h = h;
    d.world_width = world_width;
    d.clear_color = vec4{0, 0, 0, 1};
    return d;
}

UISurface* make_surface(UISystem* ui, UISurfaceDesc d) { return ui_surface_create(ui, nullptr, &d); }

TEST_F(UITextGpu, SurfaceSizesPlacementAndSampling) {
    UISystem* ui = make();
    UISurface* s = make_surface(ui, canvas(512, 256, 2));
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->world_width, 2.0f);  // 256 pixels per unit
    EXPECT_FLOAT_EQ(s->world_height, 1.0f);
    EXPECT_FLOAT_EQ(s->instance_scale.y, 1.0f);
    ui_surface_place(s, vec3{1, 2, 3}, quat{0, 0, 0, 1}, 0.5f);
    EXPECT_FLOAT_EQ(s->instance_scale.x, 1.0f);
    EXPECT_FLOAT_EQ(s->instance_scale.y, 1.0f);
    EXPECT_FLOAT_EQ(s->instance_scale.z, 0.5f);
    EXPECT_FLOAT_EQ(s->uv_clamp.x, 0.5f / 512);
    EXPECT_FLOAT_EQ(s->uv_clamp.w, 1 - 0.5f / 256);
    vec2 size = gpu_get_render_target_size(ui_surface_target(s), 0);
    EXPECT_EQ(size.x, 512.0f);
    UISurfaceDesc by_ppu = canvas(100, 50, 0);
    by_ppu.ppu = 50;
    UISurface* p = ui_surface_create(ui, nullptr, &by_ppu);
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->world_width, 2.0f);
    ui_surface_set_opacity(p, 0.25f);
    EXPECT_FLOAT_EQ(p->material_color.w, 0.25f);
}

TEST_F(UITextGpu, ANonFixedSurfaceFacesTheCameraUpright) {
    const quat q = ui_surface_billboard(quat{0, 0, 0, 1});
    const vec3 normal = quat_rotate(q, vec3{0, 1, 0});
    const vec3 down = quat_rotate(q, vec3{0, 0, 1});
    EXPECT_NEAR(normal.z, 1.0f, 1e-5f);  // toward a camera looking down -z
    EXPECT_NEAR(down.y, -1.0f, 1e-5f);   // the canvas's bottom edge is down
    UISystem* ui = make();
    UISurfaceDesc d = canvas(64, 64, 1);
    UISurface* turning = ui_surface_create(ui, nullptr, &d);
    d.fixed_orientation = 1;
    d.rotation = quat{0, 0.7071068f, 0, 0.7071068f};
    UISurface* fixed = ui_surface_create(ui, nullptr, &d);
    Camera camera = {};
    camera.rot = quat{0, 0, 0, 1};
    ui_surfaces_update(ui, &camera);
    EXPECT_NEAR(turning->instance_rotation.x, q.x, 1e-6f);
    EXPECT_NEAR(turning->instance_rotation.w, q.w, 1e-6f);
    EXPECT_FLOAT_EQ(fixed->instance_rotation.y, 0.7071068f);
}

TEST_F(UITextGpu, BadDescriptorsAndAFullTableAreRefused) {
    UISystem* ui = make();
    TestLogCapture log;
    EXPECT_EQ(make_surface(ui, canvas(0, 64, 1)), nullptr);
    EXPECT_EQ(make_surface(ui, canvas(64, 0, 1)), nullptr);
    EXPECT_EQ(make_surface(ui, canvas(64, 64, 0)), nullptr);  // ppu 0
    UISurfaceDesc negative = canvas(64, 64, 0);
    negative.ppu = -1;
    EXPECT_EQ(ui_surface_create(ui, nullptr, &negative), nullptr);
    EXPECT_EQ(log.count(LOG_ERROR, UI_MSG_SURFACE_CANVAS), 2);
    EXPECT_EQ(log.count(LOG_ERROR, UI_MSG_SURFACE_PPU), 2);
    // The table full of live surfaces (held as records only: 256 targets are more than the test
    // device's descriptor pool keeps).
    ASSERT_NE(make_surface(ui, canvas(4, 4, 1)), nullptr);
    for (u32 i = 1; i < UI_SURFACES_MAX; ++i) ui->surfaces[i].in_use = 1;
    EXPECT_EQ(make_surface(ui, canvas(4, 4, 1)), nullptr);
    EXPECT_EQ(log.count(LOG_ERROR, qv_test_msg(UI_MSG_SURFACE_FULL, UI_SURFACES_MAX)), 1) << log.text();
    // Every other call takes the missing surface.
    ui_surface_begin(ui, nullptr);
    EXPECT_FALSE(ui_surface_end(ui, nullptr));
    ui_surface_place(nullptr, vec3{0, 0, 0}, quat{0, 0, 0, 1}, 1);
    ui_surface_set_visible(nullptr, 1);
    ui_surface_set_opacity(nullptr, 1);
    EXPECT_EQ(ui_surface_target(nullptr).id, 0u);
    ui_surface_release(ui, nullptr, nullptr);
    ui_set_target(nullptr, GpuRenderTarget{}, 0, nullptr);
}

TEST_F(UITextGpu, ReleaseHidesAtOnceAndFreesTheSlotOnTheThirdFrameBegin) {
    UISystem* ui = make();
    UISurface* s = make_surface(ui, canvas(16, 16, 1));
    ASSERT_NE(s, nullptr);
    ui_surface_release(ui, nullptr, s);
    EXPECT_EQ(s->visible, 0u);
    ui_surface_release(ui, nullptr, s);  // nothing more
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(s->in_use, 1u) << i;
        gpu_begin_frame();
        ui_begin_frame(ui, nullptr, 0);
        ui_finish_layout(ui);
        ui_render(ui);
        gpu_end_frame();
    }
    EXPECT_EQ(s->in_use, 0u);
    EXPECT_EQ(make_surface(ui, canvas(16, 16, 1)), s);  // the slot is free again
    gpu_wait_idle();
}

TEST_F(UITextGpu, ASurfaceDrawsItsUIIntoItsTargetAndAnEmptyOneWarnsOnce) {
    UISystem* ui = make();
    UISurface* s = make_surface(ui, canvas(32, 32, 1));
    ASSERT_NE(s, nullptr);
    TestLogCapture log;
    for (int f = 0; f < 2; ++f) {
        gpu_begin_frame();
        ui_surface_begin(ui, s);  // an empty scope: no draw commands
        EXPECT_FALSE(ui_surface_end(ui, s));
        gpu_end_frame();
    }
    EXPECT_EQ(log.count(LOG_WARN, UI_MSG_SURFACE_EMPTY), 1) << log.text();
    EXPECT_EQ(s->bound, 0u);
    // A fixed root of the canvas size draws, binds, and the screen UI's target comes back.
    gpu_begin_frame();
    ui_surface_begin(ui, s);
    UIElementDecl panel = box(0, 0, 32, 32);
    panel.background = Lyt_Color{255, 0, 0, 255};
    element(panel);
    EXPECT_TRUE(ui_surface_end(ui, s));
    gpu_queue_render_target_read(ui_surface_target(s), nullptr);
    gpu_end_frame();
    gpu_wait_idle();
    EXPECT_EQ(s->bound, 1u);
    EXPECT_EQ(ui->render_target.id, rt.id);
    EXPECT_EQ(ui->width, N);
    std::vector<Pixel> px(32 * 32);
    u32 w = 0, h = 0;
    ASSERT_TRUE(gpu_get_render_target_read(ui_surface_target(s), px.data(), &w, &h));
    EXPECT_TRUE(is(px[16 * 32 + 16], 255, 0, 0)) << show(px[16 * 32 + 16]);
    // The screen UI still lays out and draws in its own context.
    frame(ui, [] {
        UIElementDecl d = box(0, 0, 10, 10);
        d.background = Lyt_Color{0, 255, 0, 255};
        element(d);
    });
    EXPECT_TRUE(is(at(5, 5), 0, 255, 0)) << show(at(5, 5));
}

// The last value a surface material's property was given.
template <class T>
T property_value(Renderer* r, u64 material, const char* name) {
    RendererMaterial* m = nullptr;
    MaterialProperty* p = nullptr;
    T v = {};
    EXPECT_TRUE(material_find_property(&r->materials, material, name, &m, &p)) << name;
    if (p) memcpy(&v, p->value, sizeof v);
    return v;
}

void expect_vec4(vec4 got, vec4 want) {
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.z, want.z);
    EXPECT_FLOAT_EQ(got.w, want.w);
}

// With a renderer a surface is a quad submesh, its own material and one instance; placement,
// visibility, opacity and the drawn target reach them, and release takes them away.
TEST_F(UITextGpu, ASurfaceIsARendererInstanceOfItsOwnQuadAndMaterial) {
    UISystem* ui = make();
    Renderer* r = renderer_for(rt);
    UISurfaceDesc d = canvas(64, 32, 2);
    d.position = vec3{1, 2, 3};
    d.scale = 0.5f;
    UISurface* s = ui_surface_create(ui, r, &d);
    ASSERT_NE(s, nullptr);
    RendererInstance* inst = renderer_get_instance(r, s->instance);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(renderer_get_instance_material(r, s->instance), s->material);
    EXPECT_FLOAT_EQ(inst->position.z, 3.0f);
    EXPECT_FLOAT_EQ(inst->scale.x, 1.0f);  // 0.5 x 2 units
    EXPECT_FLOAT_EQ(inst->scale.y, 1.0f);
    EXPECT_FLOAT_EQ(inst->scale.z, 0.5f);  // 0.5 x 1 unit
    EXPECT_NE(inst->flags & RENDERER_INSTANCE_VISIBLE, 0u);
    RendererSubmeshInfo info = {};
    renderer_get_submesh_info(r, s->submesh, &info);
    EXPECT_EQ(info.index_count, 6u);
    EXPECT_FLOAT_EQ(info.bounds_size[0], 1.0f);
    EXPECT_FLOAT_EQ(info.bounds_size[1], 0.0f);  // flat, facing +y
    expect_vec4(property_value<vec4>(r, s->material, "color"), vec4{1, 1, 1, 1});
    expect_vec4(property_value<vec4>(r, s->material, "uv_clamp"),
                vec4{0.5f / 64, 0.5f / 32, 1 - 0.5f / 64, 1 - 0.5f / 32});
    const MaterialPipelineState state = renderer_material_pipeline_state(r, s->material);
    EXPECT_TRUE(state.depth_test);
    EXPECT_EQ(state.status, (u32)GPU_PIPELINE_READY) << "the ui_surface shaders make a pipeline";
    UISurfaceDesc top = canvas(16, 16, 1);
    top.always_on_top = 1;
    UISurface* overlay = ui_surface_create(ui, r, &top);
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(renderer_material_pipeline_state(r, overlay->material).depth_test);

    ui_surface_set_opacity(s, 0.25f);
    EXPECT_FLOAT_EQ(property_value<vec4>(r, s->material, "color").w, 0.25f);
    ui_surface_set_visible(s, 0);
    EXPECT_EQ(inst->flags & RENDERER_INSTANCE_VISIBLE, 0u);
    ui_surface_set_visible(s, 1);
    EXPECT_NE(inst->flags & RENDERER_INSTANCE_VISIBLE, 0u);
    ui_surface_place(s, vec3{4, 5, 6}, quat{0, 0.7071068f, 0, 0.7071068f}, 2);
    EXPECT_FLOAT_EQ(inst->position.x, 4.0f);
    EXPECT_FLOAT_EQ(inst->scale.x, 4.0f);
    EXPECT_NEAR(inst->rotation.y, 0.7071068f, 1e-6f);
    Camera camera = {};
    camera.rot = quat{0, 0, 0, 1};
    ui_surfaces_update(ui, &camera);  // not fixed: turned toward the camera
    const quat facing = ui_surface_billboard(camera.rot);
    EXPECT_NEAR(inst->rotation.x, facing.x, 1e-6f);
    EXPECT_NEAR(inst->rotation.w, facing.w, 1e-6f);
    EXPECT_FLOAT_EQ(inst->position.x, 4.0f);

    // Drawing something binds the target's colour texture as the albedo.
    EXPECT_EQ(property_value<u64>(r, s->material, "albedo"),
              gpu_texture_id(renderer_default_texture(&r->materials, MAT_TEXTURE_2D, TEX_DEFAULT_WHITE)));
    gpu_begin_frame();
    ui_surface_begin(ui, s);
    UIElementDecl panel = box(0, 0, 64, 32);
    panel.background = Lyt_Color{255, 0, 0, 255};
    element(panel);
    EXPECT_TRUE(ui_surface_end(ui, s));
    gpu_end_frame();
    EXPECT_EQ(property_value<u64>(r, s->material, "albedo"),
              gpu_texture_id(gpu_get_render_target_color_texture(ui_surface_target(s), 0)));

    // Release hides the instance now; the third frame begin takes instance, material and quad.
    const u64 instance = s->instance, material = s->material, submesh = s->submesh;
    ui_surface_release(ui, r, s);
    EXPECT_EQ(inst->flags & RENDERER_INSTANCE_VISIBLE, 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(renderer_get_instance(r, instance), nullptr) << i;
        gpu_begin_frame();
        ui_begin_frame(ui, nullptr, 0);
        ui_finish_layout(ui);
        ui_render(ui);
        gpu_end_frame();
    }
    gpu_wait_idle();
    EXPECT_EQ(renderer_get_instance(r, instance), nullptr);
    EXPECT_EQ(renderer_material_ref_get(r, material), nullptr);
    renderer_get_submesh_info(r, submesh, &info);
    EXPECT_EQ(info.index_count, 0u);
    ui_surface_release(ui, r, overlay);
    for (int i = 0; i < 3; ++i) {
        gpu_begin_frame();
        ui_begin_frame(ui, nullptr, 0);
        ui_finish_layout(ui);
        ui_render(ui);
        gpu_end_frame();
    }
    gpu_wait_idle();
    renderer_destroy(r);
}

// The targets the renderer gave the last material pipeline it prepared.
struct TargetsSeen {
    RendererSetTargetsFn inner;
    void* inner_user;
    b32 gbuffer;
    u32 color_count;
    u32 output_mask;
};

void see_targets(void* user, GpuPipelineDesc* desc, b32 gbuffer, b32 taau, b32 transparent, b32 cutout) {
    TargetsSeen* seen = (TargetsSeen*)user;
    seen->inner(seen->inner_user, desc, gbuffer, taau, transparent, cutout);
    seen->gbuffer = gbuffer;
    seen->color_count = desc->color_attachment_count;
    seen->output_mask = desc->fs_output_mask;
}

// On a renderer with a g-buffer the surface pipeline has the g-buffer pass's targets and writes
// colour, velocity and normal; over the temporal upscaler's six targets colour, velocity, linear
// depth and the opaque colour.
TEST_F(UITextGpu, ASurfaceOnAGbufferRendererTakesTheGbufferTargets) {
    struct Case {
        const char* what;
        f32 render_scale;
        u32 color_count, output_mask;
    } cases[] = {{"g-buffer", 1.0f, 3, 0x7}, {"temporal upscaler", 0.5f, 6, 0x2b}};
    UISystem* ui = make();
    for (const Case& c : cases) {
        RendererInitDesc rd = {};
        rd.output_target = rt.id;
        rd.output_width = rd.output_height = N;
        rd.max_submesh_instances = 64;
        rd.arena_reserve = QV_MB(16);
        rd.gbuffer_enabled = 1;
        rd.render_scale = c.render_scale;
        Renderer* r = renderer_init(&rd);
        ASSERT_TRUE(renderer_gbuffer_enabled(r));
        TargetsSeen seen = {r->materials.desc.set_targets, r->materials.desc.set_targets_user, 0, 0, 0};
        ASSERT_NE(seen.inner, nullptr);
        r->materials.desc.set_targets = see_targets;
        r->materials.desc.set_targets_user = &seen;
        UISurfaceDesc d = canvas(16, 16, 1);
        UISurface* s = ui_surface_create(ui, r, &d);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(renderer_material_pipeline_state(r, s->material).status, (u32)GPU_PIPELINE_READY) << c.what;
        EXPECT_TRUE(seen.gbuffer) << c.what;
        EXPECT_EQ(seen.color_count, c.color_count) << c.what;
        EXPECT_EQ(r->hdr_color_count, c.color_count) << c.what;
        EXPECT_EQ(seen.output_mask, c.output_mask) << c.what;
        r->materials.desc.set_targets = seen.inner;
        r->materials.desc.set_targets_user = seen.inner_user;
        ui_surface_release(ui, r, s);
        for (int i = 0; i < 3; ++i) {
            gpu_begin_frame();
            ui_begin_frame(ui, nullptr, 0);
            ui_finish_layout(ui);
            ui_render(ui);
            gpu_end_frame();
        }
        gpu_wait_idle();
        renderer_destroy(r);
    }
}

// Where a world point lands on the screen of the camera's unjittered view-projection (NDC).
vec2 ndc_of(const Camera& camera, vec3 p) {
    const f32* m = camera.view_proj.m;  // column-major
    f32 c[4];
    for (u32 i = 0; i < 4; ++i) c[i] = m[i] * p.x + m[4 + i] * p.y + m[8 + i] * p.z + m[12 + i];
    return vec2{c[0] / c[3], c[1] / c[3]};
}

// Through the renderer's frame on a g-buffer: under a surface the velocity target holds the
// surface's own motion of this frame, (NDC now - NDC last frame) x (0.5, -0.5), for the point of the
// surface seen at the pixel, and none once it stands still again; the normal target holds the
// surface's turned normal (x 0.5 + 0.5) with smoothness 0. Around the surface nothing moves.
TEST_F(UITextGpu, ASurfaceOnAGbufferWritesItsVelocityAndNormal) {
    UISystem* ui = make();
    RendererInitDesc rd = {};
    rd.output_target = rt.id;
    rd.output_width = rd.output_height = N;
    rd.max_submesh_instances = 64;
    rd.arena_reserve = QV_MB(16);
    rd.gbuffer_enabled = 1;
    Renderer* r = renderer_init(&rd);
    ASSERT_EQ(r->hdr_color_count, 3u);
    Camera camera;
    CameraDesc cd = {};
    cd.position = vec3{0, 0, 5};
    cd.target = vec3{0, 0, 0};
    cd.fov = 50;
    camera_init(&camera, &cd);
    camera_update_matrices(&camera, N, N);
    RendererFrameDesc frame = {};
    frame.camera = &camera;
    frame.clear_alpha = 1;
    frame.frame_time = 1.0f / 60.0f;

    // Two units square, its normal (local +y) turned toward the camera and then 30 degrees about y.
    const f32 pi = 3.14159265f;
    const quat facing = quat_mul(quat_from_axis_angle(vec3{0, 1, 0}, pi / 6), quat_from_axis_angle(vec3{1, 0, 0}, pi / 2));
    const vec3 normal = quat_rotate(facing, vec3{0, 1, 0});
    ASSERT_NEAR(normal.x, 0.5f, 1e-5f);
    ASSERT_NEAR(normal.z, 0.8660254f, 1e-5f);
    UISurfaceDesc d = canvas(16, 16, 2);
    d.fixed_orientation = 1;
    d.rotation = facing;
    UISurface* s = ui_surface_create(ui, r, &d);
    ASSERT_NE(s, nullptr);
    auto draw = [&](bool surface) {
        gpu_begin_frame();
        if (surface) {
            ui_surface_begin(ui, s);
            UIElementDecl panel = box(0, 0, 16, 16);
            panel.background = Lyt_Color{255, 0, 0, 255};
            element(panel);
            ui_surface_end(ui, s);
        }
        renderer_update(r, &frame);
        gpu_end_frame();
    };
    draw(true);
    const auto until = test_gpu_ready_deadline();
    while (!renderer_pipelines_ready(r) && std::chrono::steady_clock::now() < until) draw(false);
    ASSERT_TRUE(renderer_pipelines_ready(r));
    draw(false);  // the surface has stood still for a frame

    struct Targets {
        std::vector<u16> velocity;  // RG16F
        std::vector<u8> normal;     // RGBA8
    };
    auto read = [&] {
        Targets t;
        t.velocity.assign(N * N * 2, 0xFFFF);
        t.normal.assign(N * N * 4, 0);
        gpu_begin_frame();
        renderer_update(r, &frame);
        const GpuTexture velocity = gpu_get_render_target_color_texture(r->hdr_target, 1);
        const GpuTexture normals = gpu_get_render_target_color_texture(r->hdr_target, 2);
        gpu_queue_texture_read(velocity, 0, nullptr);
        gpu_queue_texture_read(normals, 0, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
        EXPECT_TRUE(gpu_get_texture_read(velocity, 0, t.velocity.data(), (u32)(t.velocity.size() * 2)));
        EXPECT_TRUE(gpu_get_texture_read(normals, 0, t.normal.data(), (u32)t.normal.size()));
        return t;
    };
    const vec3 move = {0.25f, 0, 0};
    ui_surface_place(s, move, facing, 1);
    const Targets moved = read();
    const Targets still = read();

    // The point of the surface's plane (through `move`, with `normal`) seen at the pixel's centre.
    auto surface_point = [&](u32 x, u32 y) {
        vec3 from, dir;
        camera_screen_ray(&camera, (f32)x + 0.5f, (f32)y + 0.5f, N, N, &from, &dir);
        const f32 t = ((move.x - from.x) * normal.x + (move.y - from.y) * normal.y + (move.z - from.z) * normal.z) /
                      (dir.x * normal.x + dir.y * normal.y + dir.z * normal.z);
        return vec3{from.x + t * dir.x, from.y + t * dir.y, from.z + t * dir.z};
    };
    u32 under = 0;
    for (u32 y = 0; y < N; y += 3)
        for (u32 x = 0; x < N; x += 3) {
            const u32 i = y * N + x;
            const vec3 p = surface_point(x, y);
            // Inside the two-unit square (local x and z within 1), or outside it; pixels near its
            // edges are left out, since the jitter may move an edge across them.
            const vec3 local = quat_rotate(quat{-facing.x, -facing.y, -facing.z, facing.w},
                                           vec3{p.x - move.x, p.y - move.y, p.z - move.z});
            const f32 edge = fmaxf(fabsf(local.x), fabsf(local.z));
            if (edge > 0.9f && edge < 1.1f) continue;
            const f32 vx = sky_test_half(moved.velocity[i * 2]), vy = sky_test_half(moved.velocity[i * 2 + 1]);
            if (edge <= 0.9f) {
                ++under;
                const vec2 now = ndc_of(camera, p);
                const vec2 before = ndc_of(camera, vec3{p.x - move.x, p.y - move.y, p.z - move.z});
                EXPECT_NEAR(vx, (now.x - before.x) * 0.5f, 1.5e-3f) << x << "," << y;
                EXPECT_NEAR(vy, (now.y - before.y) * -0.5f, 1.5e-3f) << x << "," << y;
                EXPECT_NEAR(moved.normal[i * 4 + 0], 191, 2) << x << "," << y;  // 0.5 -> 0.75
                EXPECT_NEAR(moved.normal[i * 4 + 1], 128, 2) << x << "," << y;
                EXPECT_NEAR(moved.normal[i * 4 + 2], 238, 2) << x << "," << y;  // 0.866 -> 0.933
                EXPECT_EQ(moved.normal[i * 4 + 3], 0) << x << "," << y;
                for (u32 k = 0; k < 4; ++k) EXPECT_EQ(still.normal[i * 4 + k], moved.normal[i * 4 + k]);
            } else {
                EXPECT_EQ(vx, 0.0f) << x << "," << y;
                EXPECT_EQ(vy, 0.0f) << x << "," << y;
            }
            EXPECT_EQ(sky_test_half(still.velocity[i * 2]), 0.0f) << "standing still again " << x << "," << y;
            EXPECT_EQ(sky_test_half(still.velocity[i * 2 + 1]), 0.0f) << x << "," << y;
        }
    EXPECT_GT(under, 40u);
    ui_surface_release(ui, r, s);
    for (int i = 0; i < 3; ++i) {
        gpu_begin_frame();
        ui_begin_frame(ui, nullptr, 0);
        ui_finish_layout(ui);
        ui_render(ui);
        gpu_end_frame();
    }
    gpu_wait_idle();
    renderer_destroy(r);
}

TEST_F(UITextGpu, BackdropsAreRefusedInsideASurface) {
    UISystem* ui = make();
    UISurface* s = make_surface(ui, canvas(32, 32, 1));
    TestLogCapture log;
    gpu_begin_frame();
    ui_surface_begin(ui, s);
    element(frosted(0, 0, 20, 20));
    ui_surface_end(ui, s);
    gpu_end_frame();
    gpu_wait_idle();
    EXPECT_EQ(log.count(LOG_WARN, qv_test_msg(UI_MSG_BACKDROP, UI_MSG_BACKDROP_SURFACE)), 1) << log.text();
}

// ---------------------------------------------------------------------------
// The replacement glyph

TEST_F(UITextGpu, AGlyphOnAPageStillLoadingShowsTheReplacementFromItsOwnPage) {
    UISystem* ui = make();
    Allocator alloc;
    arena_allocator(&alloc, ui->arena);
    UIFontBlobAsset* blob = test_font_blob(&alloc, {{'A', 0.6f, 0, 0}, {0xFFFD, 0.7f, 0, 0}}, 95, -25, 0);
    test_font_make_resident(blob);
    MsdfGlyph* glyphs = (MsdfGlyph*)((u8*)&blob->glyphs + blob->glyphs.offset);
    glyphs[1].page = 1;  // U+FFFD lives on the second page
    const u64 font = ui_add_font_with_pages(ui, blob, nullptr, 0);
    UIFont* f = ui_font_get(ui, font);
    // Two pages: page 0 (with A) not loaded yet, page 1 resident.
    f->pages = (UIFontPage*)arena_push(ui->arena, 2 * sizeof(UIFontPage), 16, 1);
    f->page_count = 2;
    f->pages[0].pinned = 1;
    ASSERT_TRUE(ui_font_take_page(ui, f, 1, font_page_blob_build(1, nullptr, &alloc), FONT_PAGE_BLOB_SIZE));
    for (int i = 0; i < 2; ++i) {  // the page upload finishes
        gpu_begin_frame();
        gpu_end_frame();
        gpu_wait_idle();
    }
    UIFontChain chain;
    ui_resolve_font_word(&chain, ui, 0, nullptr);
    ASSERT_EQ(chain.slot, f);
    UITextDrawParams params = {};
    u32 keys[UI_GLYPH_STAGING];
    const u32 n = ui_emit_glyphs(ui, &chain, "AA", 2, 0, 20, 10, 10, 0, 0, keys, &params);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(keys[0], 1u) << "slot 0, page 1";
    EXPECT_FLOAT_EQ(ui->glyph_staging[0].uv[0], glyphs[1].atlas_left / 1024.0f);
    EXPECT_FLOAT_EQ(ui->glyph_staging[1].rect[0], 6.0f) << "the advance stays the requested glyph's";
    EXPECT_EQ(f->pages[0].state, (u32)UI_FONT_PAGE_REQUESTED);
}

}  // namespace
