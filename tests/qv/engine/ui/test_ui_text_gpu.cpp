// Text on lavapipe: glyph runs of a runtime font drawn and read back, glyph staging and flushes,
// text shadows planned and drawn, backdrops planned into layers and blurred.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qv/src/engine/font/font_runtime.h"
#include "tests/qv/engine/ui/ui_gpu_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

using namespace ui_gpu_test;

namespace {

const std::vector<uint8_t>& dejavu() {
    static std::vector<uint8_t> f = [] {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return f;
}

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
        font = ui_load_font_memory(ui, dejavu().data(), (u32)dejavu().size());
        EXPECT_NE(font, 0u);
        return ui;
    }
    // Renders what the last frame asked for, so that the next frame's begin uploads it.
    void render_glyphs(UISystem* ui) {
        FontRuntime* rt = ui_font_get(ui, font)->runtime;
        while (font_runtime_has_pending(rt)) {
            font_runtime_render(rt);
            gpu_begin_frame();
            font_runtime_upload(rt);
            gpu_end_frame();
            gpu_wait_idle();
        }
    }
    u32 lit_count() const {
        u32 n = 0;
        for (const Pixel& p : pixels) n += p.r > 128;
        return n;
    }
    u64 font = 0;
};

TEST_F(UITextGpu, AFirstSeenGlyphShowsAFrameLaterWithCoverageInItsStemsOnly) {
    UISystem* ui = make_with_font();
    const UITextStyle style = white_text(48);
    auto declare = [&] { text_at(4, 0, "H", style); };
    frame(ui, declare);
    EXPECT_EQ(lit_count(), 0u) << "the glyph was only requested";
    render_glyphs(ui);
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

}  // namespace
