// Glyph lookup, kerning, line metrics, text widths and the UI's measure-text function; runs with
// fallback fonts; the text-shadow and backdrop planning arithmetic (no GPU).
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tests/qv/engine/ui/ui_font_fixture.h"
#include "tests/support/log_capture.h"

namespace {

const std::vector<TestGlyph> kLatin = {
    {'A', 0.6f, 1, 0}, {'V', 0.6f, 0, 1}, {'a', 0.5f, 0, 0}, {'b', 0.55f, 2, 0}};

// Row 1 (left class 1) kerns right class 1 by -10 units; row 2 kerns nothing.
TestKern av_kern() {
    TestKern k;
    k.row_offset = {0, 0, 1, 1};
    k.matrix = {{1, -10}};
    return k;
}

Lyt_TextElementConfig config(u16 font_word, f32 size, u16 stroke = 0, f32 spacing = 0) {
    Lyt_TextElementConfig c = {};
    c.fontId = font_word;
    c.fontSize = size;
    c.strokeWidth = stroke;
    c.letterSpacing = spacing;
    return c;
}

Lyt_StringSlice slice(const char* s) { return Lyt_StringSlice{(i32)strlen(s), s, s}; }

class UITextMeasure : public UIFontTable {};

TEST_F(UITextMeasure, LineMetricsRoundEachPartAndSplitTheGap) {
    struct Case {
        i32 line_gap;
        f32 baseline, height, below;
    } cases[] = {
        {0, 15, 19, 4},        // line height 1.2: no gap
        {30, 17.5f, 24, 6.5f},  // line height 1.5: gap 4.8 rounds to 5, half above the text
    };
    for (const Case& c : cases) {
        UIFontBlobAsset* blob = test_font_blob(&alloc, kLatin, 95, -25, c.line_gap);
        f32 baseline = -1, below = -1;
        EXPECT_FLOAT_EQ(ui_font_line_metrics(blob, 16, &baseline, &below), c.height) << c.line_gap;
        EXPECT_FLOAT_EQ(baseline, c.baseline);
        EXPECT_FLOAT_EQ(below, c.below);
        const MsdfFontMetrics& m = blob->metrics;
        EXPECT_FLOAT_EQ(ui_metrics_line_height(m.line_height, m.ascender, m.descender, 16), c.height);
        EXPECT_FLOAT_EQ(ui_metrics_baseline(m.line_height, m.ascender, m.descender, 16), c.baseline);
    }
}

TEST_F(UITextMeasure, GlyphLookupOnEmptyOneAndManyGlyphTables) {
    UIFontBlobAsset* empty = test_font_blob(&alloc, {}, 95, -25, 0);
    EXPECT_EQ(ui_font_find_glyph(empty, 'A'), nullptr);
    UIFontBlobAsset* one = test_font_blob(&alloc, {{'q', 0.5f, 0, 0}}, 95, -25, 0);
    ASSERT_NE(ui_font_find_glyph(one, 'q'), nullptr);
    EXPECT_EQ(ui_font_find_glyph(one, 'q')->codepoint, (u32)'q');
    for (u32 cp : {0u, (u32)'p', (u32)'r', 0xFFFFFFFFu}) EXPECT_EQ(ui_font_find_glyph(one, cp), nullptr) << cp;
    UIFontBlobAsset* many = test_font_blob(&alloc, kLatin, 95, -25, 0);
    for (const TestGlyph& g : kLatin) EXPECT_EQ(ui_font_find_glyph(many, g.codepoint)->codepoint, g.codepoint);
    EXPECT_EQ(ui_font_find_glyph(many, 'B'), nullptr);
}

TEST_F(UITextMeasure, KerningExceptionsBeatClassesAndBadClassesGiveNothing) {
    UIFontBlobAsset* blob = test_font_blob(&alloc, kLatin, 95, -25, 0, av_kern());
    const MsdfGlyph* A = ui_font_find_glyph(blob, 'A');
    const MsdfGlyph* V = ui_font_find_glyph(blob, 'V');
    const MsdfGlyph* b = ui_font_find_glyph(blob, 'b');
    EXPECT_FLOAT_EQ(ui_font_kerning(blob, A, V), -0.1f);
    EXPECT_FLOAT_EQ(ui_font_kerning(blob, V, A), 0.0f);  // class 0 on either side
    EXPECT_FLOAT_EQ(ui_font_kerning(blob, b, V), 0.0f);  // row 2 has no entry for class 1

    TestKern k = av_kern();
    k.exceptions = {{(0u << 16) | 1u, 0, 0}};  // A then V: explicitly 0
    UIFontBlobAsset* ex = test_font_blob(&alloc, kLatin, 95, -25, 0, k);
    EXPECT_FLOAT_EQ(ui_font_kerning(ex, ui_font_find_glyph(ex, 'A'), ui_font_find_glyph(ex, 'V')), 0.0f);

    // A left class at or above the class count gives no class kerning.
    std::vector<TestGlyph> high = kLatin;
    high[0].class1 = 3;
    UIFontBlobAsset* h = test_font_blob(&alloc, high, 95, -25, 0, av_kern());
    EXPECT_FLOAT_EQ(ui_font_kerning(h, ui_font_find_glyph(h, 'A'), ui_font_find_glyph(h, 'V')), 0.0f);
}

TEST_F(UITextMeasure, WidthsKernSpaceAndSkipMissingGlyphs) {
    UIFontBlobAsset* blob = test_font_blob(&alloc, kLatin, 95, -25, 0, av_kern());
    // a, b with spacing 2 at size 10: advances, their kerning (none here) and spacing after each.
    EXPECT_FLOAT_EQ(ui_blob_text_width(blob, "ab", 2, 10, 2), 10 * (0.5f + 0.55f) + 4);
    // AV is kerned; A X V with X missing is not, and X adds nothing.
    EXPECT_FLOAT_EQ(ui_blob_text_width(blob, "AV", 2, 10, 0), 12 - 1);
    EXPECT_FLOAT_EQ(ui_blob_text_width(blob, "AXV", 3, 10, 0), 12);
    // An invalid sequence breaks the chain the same way.
    EXPECT_FLOAT_EQ(ui_blob_text_width(blob, "A\xFFV", 3, 10, 0), 12);
    EXPECT_LT(ui_blob_text_width(blob, "AV", 2, 10, 0),
              ui_blob_text_width(blob, "A", 1, 10, 0) + ui_blob_text_width(blob, "V", 1, 10, 0));

    const u64 font = add(blob);
    ASSERT_NE(font, 0u);
    EXPECT_FLOAT_EQ(ui_text_width(ui, font, "ab", 2, 10, 2), 14.5f);
    EXPECT_FLOAT_EQ(ui_text_width_plain(ui, font, "ab", 2, 10), 10.5f);
    EXPECT_FLOAT_EQ(ui_text_width(ui, 0, "ab", 2, 10, 0), 10.5f);  // handle 0: font word 0, the first font
    EXPECT_FLOAT_EQ(ui_text_width(ui, font + 5, "ab", 2, 10, 0), 0.0f);
    const UIFontMetrics m = ui_font_metrics(ui, font, 20);
    EXPECT_FLOAT_EQ(m.line_height, 24);
    EXPECT_FLOAT_EQ(m.ascender, 19);
    EXPECT_FLOAT_EQ(m.descender, -5);
    const UIFontMetrics none = ui_font_metrics(ui, font + 5, 20);
    EXPECT_EQ(none.line_height + none.ascender + none.descender, 0.0f);
}

TEST_F(UITextMeasure, MeasureTextAddsTheStrokeAroundTheRun) {
    add(test_font_blob(&alloc, kLatin, 95, -25, 0, av_kern()));
    Lyt_TextElementConfig c = config(0, 16);
    const Lyt_TextMeasurement plain = ui_measure_text(slice("AV"), &c, ui);
    EXPECT_FLOAT_EQ(plain.width, 16 * 1.2f - 1.6f);
    EXPECT_FLOAT_EQ(plain.height, 19);
    EXPECT_FLOAT_EQ(plain.baseline, 15);
    Lyt_TextElementConfig s = config(0, 16, 3);
    const Lyt_TextMeasurement stroked = ui_measure_text(slice("AV"), &s, ui);
    EXPECT_FLOAT_EQ(stroked.width, plain.width + 6);
    EXPECT_FLOAT_EQ(stroked.height, 25);
    EXPECT_FLOAT_EQ(stroked.baseline, 18);
    const Lyt_TextMeasurement empty = ui_measure_text(slice(""), &s, ui);
    EXPECT_FLOAT_EQ(empty.width, 6);
    EXPECT_FLOAT_EQ(empty.height, 25);
    EXPECT_FLOAT_EQ(empty.baseline, 18);
    // No system, no configuration, or a word naming no font: nothing.
    for (const Lyt_TextMeasurement m : {ui_measure_text(slice("AV"), &c, nullptr),
                                        ui_measure_text(slice("AV"), nullptr, ui)}) {
        EXPECT_EQ(m.width + m.height + m.baseline, 0.0f);
    }
    Lyt_TextElementConfig missing = config(7, 16);
    const Lyt_TextMeasurement m = ui_measure_text(slice("AV"), &missing, ui);
    EXPECT_EQ(m.width + m.height + m.baseline, 0.0f);
}

// Labels of many sizes, some of them sharing their whole part or a place of the font's size table,
// measure each size's own line metrics, on the direct path and on the general walk (a byte that is
// no character), also once the font's blob is replaced by one of other metrics.
TEST_F(UITextMeasure, EachSizeMeasuresItsOwnLineMetrics) {
    const u64 h = add(test_font_blob(&alloc, kLatin, 95, -25, 30, av_kern()));
    const f32 sizes[] = {16, 32, 16, 16.5f, 48, 16.5f, 0, 16, 31.9f, 32, 84, 52, 84, 13.37f, -3, 16};
    for (UIFontBlobAsset* blob : {font(h)->blob, test_font_blob(&alloc, kLatin, 120, -40, 10, av_kern())}) {
        if (blob != font(h)->blob) {
            ASSERT_TRUE(ui_font_take_index(ui, font(h), blob));
        }
        for (const char* text : {"AV", "A\xFFV"}) {
            for (const f32 size : sizes) {
                f32 baseline = 0, below = 0;
                const f32 height = ui_font_line_metrics(blob, size, &baseline, &below);
                Lyt_TextElementConfig c = config(0, size);
                const Lyt_TextMeasurement m = ui_measure_text(slice(text), &c, ui);
                EXPECT_EQ(m.height, baseline + below) << text << " at " << size;
                EXPECT_EQ(m.baseline, baseline) << text << " at " << size;
                EXPECT_FLOAT_EQ(m.height, height) << text << " at " << size;
            }
        }
    }
}

// A label in a family's style measures as its style's font does, as often as it is measured, and
// follows the family when the family's styles change.
TEST_F(UITextMeasure, StyleWordsMeasureAsTheirStylesFont) {
    const u64 narrow = add(test_font_blob(&alloc, kLatin, 95, -25, 0, av_kern()));
    const u64 wide = add(test_font_blob(&alloc, {{'A', 0.9f, 1, 0}, {'V', 0.8f, 0, 1}}, 120, -40, 0, av_kern()));
    UIFamily record = {};
    record.ui = ui;
    record.style_count = 2;
    record.styles[0].key = ui_style_key(500, 0, 3);
    record.styles[0].font = narrow;
    record.styles[1].key = ui_style_key(800, 0, 3);
    record.styles[1].font = wide;
    const u64 fam = handle_array_add_as<UIFamily>(&ui->families, &record);
    const u32 slot = handle_array_resolve(&ui->families, fam);
    auto width_of = [&](u16 word) {
        Lyt_TextElementConfig c = config(word, 20, 0, 2);
        return ui_measure_text(slice("AVA"), &c, ui).width;
    };
    const f32 w_narrow = width_of((u16)handle_array_resolve(&ui->fonts, narrow));
    const f32 w_wide = width_of((u16)handle_array_resolve(&ui->fonts, wide));
    ASSERT_NE(w_narrow, w_wide);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(width_of(ui_font_word(slot, 1, 500, 0, 0)), w_narrow) << i;
        EXPECT_EQ(width_of(ui_font_word(slot, 1, 600, 0, 0)), w_narrow) << i;
        EXPECT_EQ(width_of(ui_font_word(slot, 1, 700, 0, 0)), w_wide) << i;
        EXPECT_EQ(width_of(ui_font_word(slot, 1, 900, 1, 0)), w_wide) << i;
    }
    // The family's fonts trade places; the styles' change empties the layout's measure cache.
    UIFamily* f = ui_family_get(ui, fam);
    f->styles[0].font = wide;
    f->styles[1].font = narrow;
    ui_reset_text_measure(ui);
    EXPECT_EQ(width_of(ui_font_word(slot, 1, 500, 0, 0)), w_wide);
    EXPECT_EQ(width_of(ui_font_word(slot, 1, 700, 0, 0)), w_narrow);
}

// A primary font without V and a fallback with taller metrics that has it.
class UITextFallback : public UIFontTable {
protected:
    void SetUp() override {
        UIFontTable::SetUp();
        primary = add(test_font_blob(&alloc, {{'A', 0.6f, 1, 0}, {'a', 0.5f, 0, 0}}, 95, -25, 0, av_kern()));
        fallback = add(test_font_blob(&alloc, {{'A', 0.6f, 1, 0}, {'V', 0.7f, 0, 1}}, 120, -40, 0, av_kern()));
        family.ui = ui;
        style.fallback_count = 1;
        style.fallbacks[0].font = fallback;
        chain.slot = font(primary);
        chain.family = &family;
        chain.style = &style;
    }
    u64 primary = 0, fallback = 0;
    UIFamily family = {};
    UIFamilyStyle style = {};
    UIFontChain chain = {};
};

TEST_F(UITextFallback, NoKerningAcrossAFontChangeAndMetricsRiseToTheFallback) {
    // A from the primary, V from the fallback: both have the kerning pair, but not across fonts.
    EXPECT_FLOAT_EQ(ui_measure_run(ui, &chain, "AV", 2, 10, 0, nullptr, nullptr), 6 + 7);
    f32 baseline = 0, below = 0;
    ui_font_line_metrics(font(primary)->blob, 10, &baseline, &below);
    const f32 primary_baseline = baseline;
    ui_measure_run(ui, &chain, "a", 1, 10, 0, &baseline, &below);
    EXPECT_FLOAT_EQ(baseline, primary_baseline);  // the primary alone
    ui_measure_run(ui, &chain, "aV", 2, 10, 0, &baseline, &below);
    f32 fb_baseline = 0, fb_below = 0;
    ui_font_line_metrics(font(fallback)->blob, 10, &fb_baseline, &fb_below);
    EXPECT_FLOAT_EQ(baseline, fb_baseline);
    EXPECT_FLOAT_EQ(below, fb_below);
    // ui_text_width consults no fallback: V costs nothing there.
    EXPECT_FLOAT_EQ(ui_text_width(ui, primary, "AV", 2, 10, 0), 6);
}

// ---------------------------------------------------------------------------
// Planning arithmetic

TEST(UITextShadowPlan, WideTestAndDownsampling) {
    EXPECT_FALSE(ui_text_shadow_is_wide(0, 10, 1));  // blur 0 is never wide
    EXPECT_FALSE(ui_text_shadow_is_wide(1, 0, 6));   // 3 <= 6: narrow
    EXPECT_TRUE(ui_text_shadow_is_wide(2.1f, 0, 6));
    EXPECT_TRUE(ui_text_shadow_is_wide(1, 4, 6));  // the stroke counts
    const struct {
        f32 blur_px;
        u32 d;
    } cases[] = {{3, 1}, {3.5f, 2}, {5, 2}, {6, 2}, {7, 4}, {40, 16}, {100, 16}};
    for (const auto& c : cases) EXPECT_EQ(ui_text_shadow_downsample(c.blur_px), c.d) << c.blur_px;
}

TEST(UIShelf, PlacesRowsWithAGapAndRefusesWhatCannotFit) {
    UIShelf shelf = {};
    u32 x = 9, y = 9;
    ASSERT_TRUE(ui_shelf_place(100, 50, &shelf, 40, 10, &x, &y));
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 0u);
    ASSERT_TRUE(ui_shelf_place(100, 50, &shelf, 40, 20, &x, &y));
    EXPECT_EQ(x, 41u);
    ASSERT_TRUE(ui_shelf_place(100, 50, &shelf, 40, 5, &x, &y));  // 82 + 41 > 100: a new shelf
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 21u);
    EXPECT_FALSE(ui_shelf_place(100, 50, &shelf, 100, 5, &x, &y));  // wider than the atlas with its gap
    EXPECT_FALSE(ui_shelf_place(100, 50, &shelf, 10, 40, &x, &y));  // too tall for what is left
    EXPECT_EQ(ui_atlas_height_for(0), 256u);
    EXPECT_EQ(ui_atlas_height_for(300), 512u);
    EXPECT_EQ(ui_atlas_height_for(512), 512u);
}

}  // namespace
